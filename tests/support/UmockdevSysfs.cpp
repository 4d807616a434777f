/*
 * Builds the sysfs tree of a simulated hidraw device in a umockdev testbed and announces it to
 * libudev monitors. AddHidrawDevices adds, parent first, an optional USB device and interface, the
 * hid device holding the report descriptor, and the hidraw device, returning their syspaths top
 * down so a caller can remove them in reverse. SendHidrawUevent frames a hidraw event as a libudev
 * monitor message and sends it to every socket named event followed by digits under the testbed
 * root.
 */
#include "tests/support/UmockdevSysfs.h"

#include <arpa/inet.h>
#include <cstdio>
#include <cstring>
#include <glob.h>
#include <memory>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

// GLib uses "signals" as a name; Qt's keyword macros must not reach its headers. No Qt header
// may follow.
#undef signals
#undef slots
#undef emit
#include <umockdev.h>

namespace {

// Used both in the hidraw entry's dev attribute and in its MAJOR property.
constexpr int HidrawMajor = 241;
// Appears in the USB attributes and, joined with the product, in the HID name.
const std::string Manufacturer = "Virtual Devices";

struct TGFree {
    void operator()(gpointer memory) const { g_free(memory); }
};

// Four uppercase hex digits: 0x1A2B gives "1A2B".
std::string Hex4(std::uint16_t value) {
    char text[8];
    std::snprintf(text, sizeof text, "%04X", value);
    return text;
}

// MurmurHash2 with seed 0: udev's hash of subsystem names, which the socket filters of libudev
// monitors compare.
std::uint32_t StringHash(const std::string& text) {
    constexpr std::uint32_t M = 0x5bd1e995;
    std::uint32_t h = std::uint32_t(text.size());
    const auto* data = reinterpret_cast<const std::uint8_t*>(text.data());
    std::size_t left = text.size();
    for (; left >= 4; data += 4, left -= 4) {
        std::uint32_t k;
        std::memcpy(&k, data, 4);
        k *= M;
        k ^= k >> 24;
        k *= M;
        h = h * M ^ k;
    }
    // Mixes in the one to three bytes left after the four-byte blocks: "hidraw" has one block and
    // two bytes left.
    switch (left) {
    case 3:
        h ^= std::uint32_t(data[2]) << 16;
        [[fallthrough]];
    case 2:
        h ^= std::uint32_t(data[1]) << 8;
        [[fallthrough]];
    case 1:
        h ^= data[0];
        h *= M;
    }
    h ^= h >> 13;
    h *= M;
    h ^= h >> 15;
    return h;
}

// The header udevd puts before a device's properties when it passes a uevent on to libudev
// monitors.
struct TUdevMessageHeader {
    char Prefix[8] = "libudev";
    std::uint32_t Magic = htonl(0xfeedcafe);
    std::uint32_t HeaderSize = sizeof(TUdevMessageHeader);
    std::uint32_t PropertiesOffset = sizeof(TUdevMessageHeader);
    std::uint32_t PropertiesLength = 0;
    std::uint32_t SubsystemHash = 0;
    std::uint32_t DevtypeHash = 0;
    std::uint32_t TagBloomHigh = 0;
    std::uint32_t TagBloomLow = 0;
};

// Attributes and properties come as flat name, value pairs, handed to umockdev as null-terminated
// arrays pointing into the strings taken by value. An empty parent adds a top-level device. Throws
// when umockdev returns no syspath.
std::string AddSysfsDevice(UMockdevTestbed* testbed, const char* subsystem, const std::string& name,
                           const std::string& parent, std::vector<std::string> attributes,
                           std::vector<std::string> properties) {
    std::vector<gchar*> attributeList;
    for (std::string& item : attributes)
        attributeList.push_back(item.data());
    attributeList.push_back(nullptr);
    std::vector<gchar*> propertyList;
    for (std::string& item : properties)
        propertyList.push_back(item.data());
    propertyList.push_back(nullptr);
    std::unique_ptr<gchar, TGFree> syspath(umockdev_testbed_add_devicev(
        testbed, subsystem, name.c_str(), parent.empty() ? nullptr : parent.c_str(),
        attributeList.data(), propertyList.data()));
    if (!syspath)
        throw std::runtime_error("umockdev refused the device " + name);
    return syspath.get();
}

} // namespace

// With UsbParent, port 2, instance 1, vendor 0x1234 and product 0x5678, the USB device is "1-2"
// with devnum 3 and the hid device "0003:1234:5678.0001"; without it the hid device goes under
// virtual/misc/uhid with bus "0005".
std::vector<std::string> AddHidrawDevices(UMockdevTestbed* testbed, const THidrawSysfs& device,
                                          const TUmockdevDeviceOptions& options) {
    const std::string devnode = "/dev/hidraw" + std::to_string(device.Number);
    std::vector<std::string> syspaths;
    const std::string& product = device.Product;
    const std::string& serial = device.Serial;
    const std::string vid = Hex4(options.VendorId);
    const std::string pid = Hex4(options.ProductId);
    const std::string portName = "1-" + std::to_string(device.Port);
    char instance[8];
    // Masking keeps at most four hex digits, which fit the buffer.
    std::snprintf(instance, sizeof instance, "%04X", device.HidInstance & 0xFFFF);

    std::string hidParent;
    std::string bus = "0005"; // Bluetooth, when there is no USB device above
    std::string hidName = product;
    if (options.UsbParent) {
        bus = "0003";
        // The kernel names a USB HID device after manufacturer and product.
        hidName = Manufacturer + " " + product;
        syspaths.push_back(AddSysfsDevice(
            testbed, "usb", "pci0000:00/0000:00:14.0/usb1/" + portName, {},
            {"idVendor", vid, "idProduct", pid, "manufacturer", Manufacturer, "product", product,
             "serial", serial, "busnum", "1", "devnum", std::to_string(device.Port + 1)},
            {"DEVTYPE", "usb_device", "BUSNUM", "001", "DEVNUM", std::to_string(device.Port + 1)}));
        syspaths.push_back(AddSysfsDevice(testbed, "usb", portName + ":1.0", syspaths.back(),
                                          {"bInterfaceClass", "03", "bInterfaceNumber", "00"},
                                          {"DEVTYPE", "usb_interface", "INTERFACE", "3/0/0"}));
        hidParent = syspaths.back();
    }
    const std::string hidDevice = bus + ":" + vid + ":" + pid + "." + instance;
    syspaths.push_back(AddSysfsDevice(
        testbed, "hid", options.UsbParent ? hidDevice : "virtual/misc/uhid/" + hidDevice, hidParent,
        {},
        {"HID_ID", bus + ":0000" + vid + ":0000" + pid, "HID_NAME", hidName, "HID_UNIQ", serial,
         "MODALIAS", "hid:b" + bus + "g0001v0000" + vid + "p0000" + pid}));
    // umockdev takes the bytes as mutable; it only copies them.
    std::vector<std::uint8_t> descriptor = device.Descriptor;
    umockdev_testbed_set_attribute_binary(testbed, syspaths.back().c_str(), "report_descriptor",
                                          descriptor.data(), int(descriptor.size()));
    const std::string hidrawName = "hidraw" + std::to_string(device.Number);
    syspaths.push_back(
        AddSysfsDevice(testbed, "hidraw", "hidraw/" + hidrawName, syspaths.back(),
                       {"dev", std::to_string(HidrawMajor) + ":" + std::to_string(device.Number)},
                       {"DEVNAME", devnode, "MAJOR", std::to_string(HidrawMajor), "MINOR",
                        std::to_string(device.Number)}));
    umockdev_testbed_set_attribute_link(testbed, syspaths.back().c_str(), "device", "../..");
    return syspaths;
}

// Properties are NUL-separated name=value strings; DEVPATH drops the leading "/sys" of the
// syspath.
void SendHidrawUevent(const std::string& root, const std::string& syspath,
                      const std::string& devnode, const char* action, unsigned long long seqnum) {
    std::string properties;
    for (const std::string& property :
         {"ACTION=" + std::string(action), "DEVPATH=" + syspath.substr(4),
          std::string("SUBSYSTEM=hidraw"), "SEQNUM=" + std::to_string(seqnum),
          "DEVNAME=" + devnode}) {
        properties += property;
        properties += '\0';
    }
    TUdevMessageHeader header;
    header.PropertiesLength = std::uint32_t(properties.size());
    header.SubsystemHash = htonl(StringHash("hidraw"));
    iovec parts[2] = {{&header, sizeof header}, {properties.data(), properties.size()}};

    glob_t listeners{};
    // Without any listener socket, or on a glob error, nothing is sent.
    if (::glob((root + "/event[0-9]*").c_str(), GLOB_NOSORT, nullptr, &listeners) != 0)
        return;
    // One nonblocking datagram socket serves every listener; if it cannot be made, none gets the
    // event.
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    for (std::size_t i = 0; fd >= 0 && i < listeners.gl_pathc; ++i) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The path is cut to fit sun_path, which keeps its final null.
        std::strncpy(address.sun_path, listeners.gl_pathv[i], sizeof address.sun_path - 1);
        msghdr message{};
        message.msg_name = &address;
        message.msg_namelen = sizeof address;
        message.msg_iov = parts;
        message.msg_iovlen = 2;
        // A full queue or a monitor closed since: the event is lost for it.
        (void)::sendmsg(fd, &message, MSG_DONTWAIT | MSG_NOSIGNAL);
    }
    if (fd >= 0)
        ::close(fd);
    ::globfree(&listeners);
}
