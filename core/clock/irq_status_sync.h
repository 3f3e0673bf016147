// Device time before a read of the interrupt status register.
#pragma once

extern "C" {

// The interrupt status register changes only when a device raises an
// interrupt: while no device event falls between the devices' time and now,
// a read of it leaves the devices behind (they catch up in one step at the
// next access that needs them, or at their deadline). Otherwise the same as
// psx_devices_mmio_sync.
void psx_devices_irq_status_sync(void);

}  // extern "C"
