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

    // ---- SSDT-DMAC, SSDT-RHUB -----------------------------------------------------------------
    // A PNP0200 DMA controller, present on macOS only, under every common LPC bridge that exists
    // and has no DMAC of its own.
    static QString ssdtDMAC();
    // The RHUB of every common USB controller path that exists and has no _STA of its own,
    // switched off on macOS.
    static QString ssdtRHUB();
    // ---- end SSDT-DMAC, SSDT-RHUB -------------------------------------------------------------
};
