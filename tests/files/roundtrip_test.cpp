// Files prepared here go through the real encoders and decoders and are saved
// again: the headers built for other kinds of file are ones the machines and
// the decoders take as they are meant.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "decoders/decoders.h"
#include "decoders/header_analysis.h"
#include "encoders/encoders.h"
#include "engine/data_store.h"
#include "engine/state.h"
#include "fake_ui.h"
#include "files/kc_files.h"
#include "files/prepare_send.h"
#include "files/save_received.h"
#include "support/kc_headers.h"
#include "support/testkit.h"

using namespace bandix;
using bandix::test::FakeUi;
using Bytes = std::vector<std::uint8_t>;

namespace {

Bytes Pattern(std::size_t n) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i)
        b[i] = static_cast<std::uint8_t>(i * 29 + 3);
    return b;
}

class RoundTrip : public ::testing::Test {
protected:
    void SetUp() override {
        AutoSaveCounter = 0;
        Z1013WholeMode = false;
    }
    void TearDown() override { ReleaseDataStore(); }

    // Prepares the file for the coding index and returns what is to be sent.
    Bytes Prepare(const std::string &name, const Bytes &file, int type, int index) {
        bandix::test::WriteFileBytes(dir.file(name), file);
        CodingIndex = static_cast<std::int8_t>(index);
        EXPECT_TRUE(PrepareFile(dir.file(name), type, ui)) << name;
        Bytes sent;
        if (DataStoreExists())
            sent.assign(DataStoreBytes(), DataStoreBytes() + DataSize);
        ReleaseDataStore();
        return sent;
    }
    // Sends in the send coding, receives in the same coding, saves; the file.
    Bytes SendReceiveSave(const Bytes &sent, int coding, SaveResult *result = nullptr) {
        bandix::test::TransferResult s = bandix::test::RunSend(BuiltInSendRoutine(coding), sent);
        EXPECT_EQ(s.done, 1);
        bandix::test::TransferResult r = bandix::test::RunReceiveSamples(BuiltInReceiveRoutine(coding), s.samples);
        EXPECT_EQ(r.done, 1);
        EXPECT_TRUE(CreateDataStore(std::max<std::size_t>(r.data.size(), 1)));
        std::memcpy(DataStoreBytes(), r.data.data(), r.data.size());
        DataPos = static_cast<std::int32_t>(r.data.size());
        SaveOptions options;
        options.autoSave = true;
        options.directory = received.path().string();
        SaveResult saved = SaveReceivedData(ui, options);
        ReleaseDataStore();
        EXPECT_TRUE(saved.saved);
        if (result)
            *result = saved;
        return saved.saved ? bandix::test::ReadFileBytes(saved.path) : Bytes{};
    }

    bandix::test::TempDir dir, received;
    FakeUi ui;
};

TEST_F(RoundTrip, DumpHeaderAnnouncesWhatIsSent) {
    Bytes dump = Pattern(1000);
    Bytes sent = Prepare("test.bin", dump, FileTypeDump, 1);
    std::uint8_t header[128];
    std::memcpy(header, sent.data(), 128);
    EXPECT_EQ(AnalyzeKCHeader(header), static_cast<std::int32_t>(sent.size()));
    SaveResult r;
    Bytes saved = SendReceiveSave(sent, 1, &r);
    EXPECT_EQ(r.name, "test.bin");
    ASSERT_EQ(saved.size(), 1152u);   // whole blocks
    EXPECT_TRUE(std::equal(dump.begin(), dump.end(), saved.begin() + 128));
}

TEST_F(RoundTrip, MachineProgramAndDumpInZ1013Coding) {
    const Bytes pattern = Pattern(128 + 100);
    Bytes kc = test::KCFile(test::KCHeader("SPIEL", "KCC", 3, 0x0300, 0x0300 + 100, 0x0302),
                            Bytes(pattern.begin() + 128, pattern.end()));
    for (int index : {4, 6}) {
        SCOPED_TRACE(index);
        Bytes sent = Prepare("spiel.kcc", kc, FileTypeMachine, index);
        SaveResult r;
        Bytes z80 = SendReceiveSave(sent, SendCoding(), &r);
        EXPECT_EQ(r.fileType, FileTypeZ1013);
        EXPECT_EQ(r.name.substr(r.name.size() - 4), ".Z80");   // the decoder saw a real header
        ASSERT_EQ(z80.size(), 32u + 128);   // 100 program bytes in whole blocks
        EXPECT_EQ(Bytes(z80.begin(), z80.begin() + 32), Bytes(sent.begin(), sent.begin() + 32));
        EXPECT_TRUE(std::equal(kc.begin() + 128, kc.end(), z80.begin() + 32));

        // Through a KC85 tape and back into the Z1013 coding: the same header.
        Bytes viaKC = SendReceiveSave(Prepare("spiel.z80", z80, FileTypeZ1013, 1), 1);
        EXPECT_EQ(Bytes(viaKC.begin() + 96, viaKC.begin() + 128), Bytes(z80.begin(), z80.begin() + 32));
        Bytes again = Prepare("spiel.kcc", viaKC, FileTypeMachine, 4);
        EXPECT_EQ(Bytes(again.begin(), again.begin() + z80.size()), z80);
    }

    Bytes dump = Pattern(70);
    Bytes sent = Prepare("dump.bin", dump, FileTypeDump, 4);
    Bytes z80 = SendReceiveSave(sent, 4);
    ASSERT_EQ(z80.size(), 32u + 96);
    EXPECT_EQ(z80[Z1013FileTypeOffset], 'D');
    EXPECT_TRUE(std::equal(dump.begin(), dump.end(), z80.begin() + 32));
}

} // namespace
