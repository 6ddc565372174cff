#pragma once

#include "acpi/DSDT.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <utility>

// Puts tables into a store the way a user loads them: table files in a folder of their own,
// handed to the store's loader (DSDT::loadTable) with the real iasl.
namespace FixtureTables {

// Compiles each fixture tests/fixtures/<area>/<asl> into the table file named beside it
// ("DSDT.aml", "SSDT-1.aml"), puts them in one fresh folder and loads that folder. The error, or
// "" when every table was loaded.
QString loadFixtures(DSDT &dsdt, const QString &area, const QList<std::pair<QString, QString>> &tables);

// Copies the table files of a corpus machine into a fresh folder and loads that folder.
QString loadCorpusMachine(DSDT &dsdt, const QString &machine);

// Copies one table file of a corpus machine into `folder`; its path there, or "" when missing.
QString copyCorpusTable(const QString &machine, const QString &fileName, const QString &folder);

// Copies the table files of a corpus machine into <parent>/<machine> (as a user's dump folder,
// without the corpus's notes); that folder, or "" when the copy failed.
QString copyCorpusMachine(const QString &machine, const QString &parent);

// The corpus machines of both sets (folder names), sorted.
QStringList corpusMachines();
// The machines a corpus sweep runs on: every corpus machine, or those that TABRIMONT_CORPUS_SWEEP
// names (comma-separated; the sanitizer run sweeps a few). Tests that call it are labelled
// "corpus" in CTest.
QStringList sweepMachines();
// The machine is one of sweepMachines(): a data table with its own rows per machine keeps only these.
bool inSweep(const QString &machine);

} // namespace FixtureTables
