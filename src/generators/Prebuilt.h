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

    // ---- SSDT-RTC0-RANGE, SSDT-PMC, SSDT-SBUS-MCHC ----------------------------------------------
    // Beside every RTC at the usual LPC paths of \_SB.PC00 and \_SB.PCI0 a second RTC with two
    // adjoining four-port ranges, on macOS only; the old one reported absent there unless it has a
    // _STA of its own.
    static QString ssdtRTC0RANGE();
    // The PMCR device under each usual LPC bridge path that exists.
    static QString ssdtPMC();
    // An SBUS with its BUS0 under each of \_SB.PCI0 and \_SB.PC00 that exists and has no SBUS.
    static QString ssdtSBUSMCHC();
    // The power management controller device PMCR (APP9876), present on macOS only.
    static QString pmcrDevice();
    // ---- end SSDT-RTC0-RANGE, SSDT-PMC, SSDT-SBUS-MCHC ------------------------------------------
};
