// The sampler window as a user has it: opened on the fake device's link,
// driven by real pointer input under the private X server, its dialogs
// answered by the test program (dialog_answers.h). Also the symbol fixture:
// a small ELF assembled at test time, its "symbols.db" written by qvsymdb,
// and the addr2line tool that answers for it.
#pragma once

#include <gtest/gtest.h>

#include <wx/choice.h>
#include <wx/config.h>
#include <wx/tglbtn.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "../hostdevice/device_fixture.h"
#include "../support/fake_device.h"
#include "../support/null_device_listener.h"
#include "../toolkit/mouse.h"
#include "SamplerFrame.h"
#include "SerialReadThread.h"
#include "TXCapsuleControl.h"
#include "base/globals.h"
#include "dialog_answers.h"
#include "temp_dir.h"

namespace proftest {

// Runs a program from an argument list and returns its standard output;
// false when it could not run or failed.
bool RunTool(const std::vector<std::string>& args, std::string* output = nullptr);

// Where the tools for the symbol fixture are: the ARM cross binutils when
// installed, else the machine's own (an x86-64 fixture, with the machine's
// addr2line linked in under the ARM name).
struct SymbolFixture {
    explicit SymbolFixture(const std::string& folder);
    std::string elf;        // the fixture program
    std::string database;   // the folder holding its "symbols.db"
    std::string toolFolder; // holds "arm-none-eabi-addr2line"
    uint32_t base = 0x10000000;
    bool ok = false;
};

class SamplerWindowTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    void Open();
    // Polls until the fake device is connected and its connect lines came.
    void Connect();
    void Click(wxWindow* window);
    // The target (or symbol) choice set as a user's pick delivers it.
    void Choose(wxChoice* choice, int index);
    // Sends lines from the device and runs events until the link has read them.
    void Feed(const std::string& text);
    // Starts a trace on the device from the Sample button; false when the
    // device did not get the command.
    bool StartTrace(int targetIndex, const std::string& command);
    std::string CapsuleText() const { return frame->sampleCount->GetLabelText().utf8_string(); }
    bool SawDialog(const std::string& caption) const;

    qvtest::TempDir temp;
    qvtest::FakeDevice device;
    qvtest::NullDeviceListener listener;
    qvtest::LogCapture log;
    std::unique_ptr<DeviceConnection> connection;
    SamplerFrame* frame = nullptr;
    Mouse mouse;
};

}  // namespace proftest
