/*
 * Copies the settings at construction, so the caller's object may go first.
 */
#include "data/uDM.h"

Tdms::Tdms(const plat::Settings &settings, QObject *AOwner) : QObject(AOwner), settings_(settings) {}

Tdms::~Tdms() = default;
