#pragma once

#include <QString>

// The fixed templates of the prebuilt tables, one static getter per template ("ssdt" + the
// template's name), each returning the whole ASL text. Small templates stand in their writer.
class Prebuilt {
public:
    Prebuilt() = delete;

    // ---- SSDT-PLUG, SSDT-PLUG-ALT ----------------------------------------------------------
    // The plug-in _DSM on every common CPU path that exists and is a Processor object without a
    // _DSM of its own.
    static QString ssdtPLUG();
    // 64 Processor objects CP00 ... CP63 in \_SB for firmware that declares ACPI0007 devices only,
    // each where the firmware has no object of its name; the plug-in _DSM on the first of those
    // names that is a Processor without one.
    static QString ssdtPLUGALT();
    // ---- end SSDT-PLUG, SSDT-PLUG-ALT -------------------------------------------------------

    // ---- SSDT-CPUR ---------------------------------------------------------------------------
    // 32 Processor objects PR00 ... PR1F in \_SB for the CPUs \_SB.PLTF.C000 ... C01F, each only
    // where its CPU device exists and \_SB has no object of its name.
    static QString ssdtCPUR();
    // ---- end SSDT-CPUR -----------------------------------------------------------------------

    // ==== embedded controller, backlight, OS identity ====
    // The desktop controllers at common LPC paths switched off on macOS (those without a _STA of
    // their own) and the fake EC in \_SB; the laptop fake EC only where no common EC exists.
    static QString ssdtECDesktop();
    static QString ssdtECLaptop();
    // The same with the USBX power device, unless a table loaded before declared \_SB.USBX.
    static QString ssdtECUSBXDesktop();
    static QString ssdtECUSBXLaptop();
    // PNLF in the first common iGPU that exists (registers read from that iGPU), its UID worked
    // out from the device id at run time; macOS only.
    static QString ssdtPNLF();
    // (end of group)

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

    // ---- SSDT-DMAC, SSDT-RHUB -----------------------------------------------------------------
    // A PNP0200 DMA controller, present on macOS only, under every common LPC bridge that exists
    // and has no DMAC of its own.
    static QString ssdtDMAC();
    // The RHUB of every common USB controller path that exists and has no _STA of its own,
    // switched off on macOS.
    static QString ssdtRHUB();
    // ---- end SSDT-DMAC, SSDT-RHUB -------------------------------------------------------------
};
