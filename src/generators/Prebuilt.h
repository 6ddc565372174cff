#pragma once

#include <QString>

// The fixed templates of the prebuilt tables, one static getter per template ("ssdt" + the
// template's name), each returning the whole ASL text. Small templates stand in their writer.
class Prebuilt {
public:
    Prebuilt() = delete;

    // ---- SSDT-PLUG, SSDT-PLUG-ALT ----------------------------------------------------------
    // The plug-in _DSM on every common CPU path that exists and is a Processor object.
    static QString ssdtPLUG();
    // 64 Processor objects CP00 ... CP63 in \_SB for firmware that declares ACPI0007 devices only.
    static QString ssdtPLUGALT();
    // ---- end SSDT-PLUG, SSDT-PLUG-ALT -------------------------------------------------------

    // ---- SSDT-CPUR ---------------------------------------------------------------------------
    // 32 Processor objects PR00 ... PR1F in \_SB for the CPUs \_SB.PLTF.C000 ... C01F, those from
    // PR0C on only where the CPU device exists.
    static QString ssdtCPUR();
    // ---- end SSDT-CPUR -----------------------------------------------------------------------
};
