#include "generators/SSDT.h"

SSDT::SSDT(const AcpiConfig &config_)
    : config(config_), dsdt(std::make_unique<DSDT>(config_.useLeagcyiAsl, config_.useLocaliAsl))
{
}

SSDT::~SSDT() = default;
