// The interrupt check lives with the rest of the interrupt logic.
#pragma once

#include "core/irq/interrupts.h"
