/*
 * Runs the channel 1 CAPDAC adjustment of the configuration dialog against the real meter model on
 * a virtual meter with 6 pF at input 1, with no scripted readings. It checks the code the search
 * ends on, the reading and end text it shows, how many conversions it starts, and that WriteBack
 * carries the code into the model. A failing transfer and a meter already in a continuous run each
 * end in one reported error.
 */
#include "dialogs/ChannelConfigDialog.h"
#include "model/Meter.h"
#include "sim/VirtualMeter.h"
#include "tests/support/ModelOnVirtualMeter.h"
#include "tests/support/ScriptedPrompts.h"

#include <QCoreApplication>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace {

// The adjustment with the real model on a virtual meter.
class ChannelAdjustOnMeterTest : public TModelOnVirtualMeter {
protected:
    ChannelAdjustOnMeterTest()
        : TModelOnVirtualMeter(QStringLiteral("VM6")) {}

    TChannelConfigDialog Form;
    TScriptedPrompts Prompts;

    void SetUp() override {
        Meter->SetInputCapacitance(1, 6.0);
        ASSERT_NO_FATAL_FAILURE(Connect());
        Model->SetCAP1Mode(1);
        Model->SetCAPDAC1Mode(1);
        Form.Load(Model.get());
    }
};

TEST_F(ChannelAdjustOnMeterTest, SixPicofaradsEndJustAboveTheTarget) {
    const double step = TVirtualMeter::CapDacStepPf;
    // The largest code that leaves the reading above 0 pF.
    const int expected = int(std::ceil(6.0 / step)) - 1;
    // The reading at code n is about 6 - n * step, so asserting 44 pins 6 / step between 44 and
    // 45: code 45 would read 0 pF or below.
    ASSERT_EQ(expected, 44);
    const int before = Meter->ConversionsStarted();

    Form.AdjustCAPDAC1BtnClick();

    ASSERT_TRUE(Prompts.Errors.isEmpty()) << Prompts.Errors.join('\n').toStdString();
    EXPECT_EQ(Form.DAC1A_SE->value(), expected);
    EXPECT_EQ(Form.DAC1B_SE->value(), 0);
    const QString text = Form.ActCAP1L->text();
    ASSERT_TRUE(text.endsWith(QStringLiteral(" pF"))) << text.toStdString();
    const double shown = QLocale().toDouble(text.chopped(3));
    // The tolerance is half the last of the three decimals shown.
    EXPECT_NEAR(shown, 6.0 - expected * step, 0.0005);
    EXPECT_GT(shown, 0.0);
    EXPECT_EQ(Form.AdjustEnd1L->text().toStdString(),
              QStringLiteral("Reached: %1 at A = %2").arg(text).arg(expected).toStdString());
    // Coarse codes 0 to 50 (6 of at most 14), then fine codes 49 down to 44.
    EXPECT_EQ(Meter->ConversionsStarted() - before, 6 + 6);

    Form.WriteBack();
    EXPECT_EQ(Model->CAPDAC1A(), expected);
    EXPECT_EQ(Model->RegData()[11], 0x80 | expected);
}

TEST_F(ChannelAdjustOnMeterTest, BrokenMeterIsReported) {
    Form.DAC1A_SE->setValue(30);
    Meter->SetTransfersFailing(true);
    Form.AdjustCAPDAC1BtnClick();
    EXPECT_EQ(Prompts.Errors.size(), 1);
    // The first measurement, at A = 0, fails, and the spin box is left at that code rather than
    // the 30 set before.
    EXPECT_EQ(Form.DAC1A_SE->value(), 0);
    EXPECT_TRUE(Form.AdjustEnd1L->text().startsWith(QStringLiteral("Failed: ")));
}

TEST_F(ChannelAdjustOnMeterTest, MeterInAContinuousRunEndsTheAdjustmentAtOnce) {
    int records = 0;
    QObject::connect(Model.get(), &TMeter::DataReceived, [&] { ++records; });
    Model->SetRegsFromConfig();
    Model->SetContinuousModeInterval(3);
    Model->SetContinuousMode(true);
    Model->StartMes();
    // Two records show that the continuous run is delivering before the adjustment is tried.
    ASSERT_TRUE(QTest::qWaitFor([&] { return records >= 2; }, 10000));

    Form.AdjustCAPDAC1BtnClick();

    ASSERT_EQ(Prompts.Errors.size(), 1);
    EXPECT_TRUE(Prompts.Errors[0].contains(QStringLiteral("continuously")))
        << Prompts.Errors[0].toStdString();
    EXPECT_EQ(Form.AdjustEnd1L->text().toStdString(),
              (QStringLiteral("Failed: ") + Prompts.Errors[0]).toStdString());
    EXPECT_TRUE(Form.ActCAP1L->text().isEmpty());
    Model->StopMes();
    // Waits for the virtual meter's LED to go off after StopMes, so the run has ended before the
    // test returns.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !Meter->LedOn(); }, 5000));
}

} // namespace
