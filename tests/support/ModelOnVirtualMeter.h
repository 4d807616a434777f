#pragma once

#include "link/HidBridge.h"
#include "link/hid/HidDevice.h"
#include "link/hid/HidDeviceController.h"
#include "link/hid/VirtualHidBus.h"
#include "model/Meter.h"
#include "sim/VirtualMeter.h"

#include <QCoreApplication>
#include <QString>

#include <gtest/gtest.h>

#include <memory>

// A fixture's meter model on a virtual meter, through the real HID layer and bridge on a virtual
// bus of its own. The fixture sets the meter's inputs, then connects.
class TModelOnVirtualMeter : public testing::Test {
protected:
    explicit TModelOnVirtualMeter(const QString& serial)
        : Meter(std::make_shared<TVirtualMeter>(serial)) {}

    // Plugs the meter in and sets the model up on it; in SetUp, through ASSERT_NO_FATAL_FAILURE.
    void Connect() {
        Bus.Plug(Meter);
        Controller = std::make_unique<THidDeviceController>(Bus);
        QCoreApplication::processEvents();
        auto device = Controller->CheckOut();
        ASSERT_NE(device, nullptr);
        Model = std::make_unique<TMeter>();
        Model->SetUpBridge(std::make_unique<THidBridge>(std::move(device)));
    }
    void TearDown() override {
        Model.reset();
        Controller.reset();
    }

    TVirtualHidBus Bus;
    std::shared_ptr<TVirtualMeter> Meter;
    std::unique_ptr<THidDeviceController> Controller;
    std::unique_ptr<TMeter> Model;
};
