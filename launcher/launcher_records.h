// The records the host and the launcher exchange (one definition).
#pragma once

#include "launcher/model/records.h"
