// Arbitrary bytes as a file to send and as received data.
//
// Input: byte 0 chooses the file type (0..5) and the coding list entry
// (0..7), byte 1 the Z1013 header kind, byte 2 the length of a file name that
// follows; the rest is the file (and the received data).
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <numeric>
#include <string>
#include <vector>

#include "decoders/header_analysis.h"
#include "encoders/encoders.h"
#include "engine/data_store.h"
#include "engine/session.h"
#include "engine/state.h"
#include "engine/texts.h"
#include "files/file_info.h"
#include "files/kc_files.h"
#include "files/prepare_send.h"
#include "files/save_received.h"
#include "fuzz/fuzz_support.h"

using namespace bandix;
using namespace bandix::fuzz;

namespace {

// A private folder for the files, removed at exit (kept alive until then).
const std::string &WorkDir() { return fuzz::WorkDir("files"); }

void CheckSafeName(const std::string &nameUtf8) {
    Require(!nameUtf8.empty() && nameUtf8 != "." && nameUtf8 != "..");
    Require(nameUtf8.find('/') == std::string::npos && nameUtf8.find('\0') == std::string::npos);
}

void FuzzPrepare(const std::string &name, const std::uint8_t *file, std::size_t n, int type, int index) {
    const std::string path = WorkDir() + "/" + name;
    if (FILE *f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(file, 1, n, f);
        std::fclose(f);
    }
    SilentUi ui;
    CodingIndex = static_cast<std::int8_t>(index);
    bool ok = PrepareFile(path, type, ui);
    std::filesystem::remove(path);
    Require(ok == DataStoreExists());
    if (!ok)
        return;
    int coding = SendCoding();
    std::optional<int> d = SizeChange(type, coding);
    Require(d.has_value());
    Require(static_cast<long>(DataSize) == static_cast<long>(n) + *d);
    Require(static_cast<std::size_t>(DataSize) <= DataStoreCapacity());
    if (coding == 3) {
        const std::uint8_t *z = DataStoreBytes();
        std::uint16_t count = ReadWord(z + ZeppoCountOffset);
        Require(count <= DataSize - ZeppoLoaderSize);
        Require(z[ZeppoCheckOffset] ==
                static_cast<std::uint8_t>(std::accumulate(z + ZeppoLoaderSize, z + ZeppoLoaderSize + count, 0u)));
    }
    // The prepared data go out through their encoder into a new wave file,
    // written under a temporary name and renamed into place at the end.
    if (BuiltInSendRoutine(coding) == nullptr) {   // a plug-in's entry: nothing built in to run
        ReleaseDataStore();
        return;
    }
    const std::string wave = WorkDir() + "/send.wav";
    const std::uint64_t least = LeastSendSamples(coding, static_cast<std::uint64_t>(DataSize));
    WaveFileOutput = WaveOutputRule::NewFile;
    SendRequest request;
    request.routine = BuiltInSendRoutine(coding);
    request.waveOutId = WaveFileId;
    request.waveFilePath = wave;
    const SendResult sent = Send(request);
    ReleaseTransfer();
    WaveFileOutput = WaveOutputRule::ReplaceInPlace;
    Require(sent.succeeded());
    Require(WaveFileSamplesWritten() >= least);
    Require(std::filesystem::remove(wave));
    Require(std::filesystem::is_empty(WorkDir()));
}

// Sizes far beyond any real file: every check and sum stays defined.
void FuzzSizes(const std::uint8_t *data, std::size_t n) {
    if (n < 9)
        return;
    std::uint64_t raw = 0;
    std::memcpy(&raw, data + 1, sizeof raw);
    const auto fileBytes = static_cast<std::int64_t>(raw >> (data[0] % 64));
    for (int type = 0; type <= 5; ++type) {
        const std::string problem = SendSizeProblem(type, fileBytes);
        Require(!problem.empty() || fileBytes <= SendFileLimit);
    }
    for (int coding = 0; coding <= 6; ++coding)
        (void)LeastSendSamples(coding, raw);
}

void FuzzReceived(const std::uint8_t *data, std::size_t n, int type, int kind) {
    if (n >= 128) {
        std::uint8_t block[128];
        std::memcpy(block, data, 128);
        AnalyzeKCHeader(block);
    }
    std::vector<std::uint8_t> copy(data, data + n);
    int converted = type;
    std::int32_t size = static_cast<std::int32_t>(n);
    if (type == 0)
        size = ConvertZeppoData(copy.data(), size, converted);
    Require(size >= 0 && static_cast<std::size_t>(size) <= n);
    std::int16_t counter = static_cast<std::int16_t>(n * 977);
    for (bool autoSave : {false, true}) {
        std::string name = ProposeFileName(copy.data(), size, converted, kind, autoSave, counter);
        Require(name.size() < sizeof FileNameBuffer);
        if (autoSave)
            CheckSafeName(Cp1252ToUtf8(name));
    }

    // Saved under automatic saving: never anywhere but the work folder.
    Require(CreateDataStore(n ? n : 1));
    std::memcpy(DataStoreBytes(), data, n);
    DataPos = static_cast<std::int32_t>(n);
    ReceivedFileType = static_cast<std::uint8_t>(type);
    Z1013HeaderKind = static_cast<std::uint8_t>(kind);
    SilentUi ui;
    SaveOptions options;
    options.autoSave = true;
    options.directory = WorkDir();
    SaveResult r = SaveReceivedData(ui, options);
    Require(r.saved);
    CheckSafeName(r.name);
    Require(std::filesystem::path(r.path).parent_path() == WorkDir());
    std::filesystem::remove(r.path);
    ReleaseDataStore();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size < 3)
        return 0;
    const int type = data[0] % 6;
    const int index = (data[0] / 6) % 8;
    const int kind = data[1] & 1;
    const std::size_t nameLength = std::min<std::size_t>(data[2] % 24, size - 3);
    std::string name(reinterpret_cast<const char *>(data + 3), nameLength);
    for (char &c : name)
        if (c == '/' || c == '\0')
            c = '_';
    name = Cp1252ToUtf8(name);
    if (name.empty() || name == "." || name == "..")
        name = "f";
    const std::uint8_t *file = data + 3 + nameLength;
    const std::size_t n = size - 3 - nameLength;

    FuzzSizes(file, n);
    FuzzPrepare(name, file, n, type, index);
    FuzzReceived(file, n, type, kind);
    AnalyzeFileBytes(std::vector<std::uint8_t>(file, file + n), type, name);
    return 0;
}
