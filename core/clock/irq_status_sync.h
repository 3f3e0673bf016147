// Device time before a read of the interrupt status register.
#pragma once

extern "C" {

// The interrupt status register changes only when a device raises an
// interrupt: while no device event falls between the devices' time and now,
// a read of it leaves the devices behind (they catch up in one step at the
// next access that needs them, or at their deadline). Otherwise the same as
// psx_devices_mmio_sync.
void psx_devices_irq_status_sync(void);

// The same for a read of a serial port register: the port's registers too
// change only at its own events (a transfer's byte, its acknowledge) or at
// an access, so a card transfer's status poll leaves the devices behind
// while nothing falls due. Walked as before while the port's acknowledge
// pulse runs (it ends between events) or a serial change has not yet been
// seen by a walk (the vertical blank's card hold counts from the walk that
// sees it).
void psx_devices_serial_read_sync(void);

}  // extern "C"
