#include "generators/SSDT.h"

#include <QCoreApplication>
#include <QTextStream>

using namespace Qt::StringLiterals;

// Developer tool: load a folder of tables and run one action into an output folder.
int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QTextStream(stderr) << "tabrimont-run: no actions available yet\n";
    return 2;
}
