#pragma once

#include "tests/support/UmockdevHidFixture.h"

#include <cstdint>
#include <string>
#include <vector>

typedef struct _UMockdevTestbed UMockdevTestbed;

// What the fixture's hidraw node is in the testbed's sysfs.
struct THidrawSysfs {
    std::string Product;
    std::string Serial;
    std::vector<std::uint8_t> Descriptor;
    // The USB port, 1-<Port>; N of /dev/hidrawN; the hid device's instance number.
    int Port = 0;
    int Number = 0;
    unsigned HidInstance = 0;
};

// Adds the devices of a hidraw node to the testbed, top down: usb_device and usb_interface (with
// a USB parent only), hid with its report descriptor, and hidraw. Returns their syspaths in that
// order. Raises when umockdev refuses one.
std::vector<std::string> AddHidrawDevices(UMockdevTestbed* testbed, const THidrawSysfs& device,
                                          const TUmockdevDeviceOptions& options);

// Tells every udev monitor of the process about the hidraw device at syspath, the only kind they
// listen to. The preload makes each monitor's socket a datagram socket named event<fd> in
// the testbed. umockdev_testbed_uevent() would abort the process when such a socket's queue
// is full (its owner's thread runs no event loop for a while); like the kernel, this drops
// the event instead.
void SendHidrawUevent(const std::string& root, const std::string& syspath,
                      const std::string& devnode, const char* action, unsigned long long seqnum);
