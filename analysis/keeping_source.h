// The samples of a converted recording kept as the receive reads them, for
// looking at stretches of it again behind the receive.
#pragma once
#include <sys/types.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "engine/sample_source.h"

namespace bandix::cli {

// What the receive reads of a converted recording, kept in a temporary file
// as it passes: the stretches between the files are looked at again from
// there instead of converting the recording a second time. Only the first
// reading of each sample is kept (a block read again gives nothing new).
// The samples go to the file in pieces of a MiB: the receive reads a few
// KiB at a time, and as many small writes cost the system more than the
// receive itself.
class KeepingSource final : public SampleSource {
public:
    static constexpr std::size_t SpillPiece = std::size_t{1} << 20;

    explicit KeepingSource(SampleSource &inner) : inner_(inner), spill_(std::tmpfile()) {
        if (spill_)
            pending_.reserve(SpillPiece);
    }
    ~KeepingSource() override {
        if (spill_)
            std::fclose(spill_);
    }
    KeepingSource(const KeepingSource &) = delete;
    KeepingSource &operator=(const KeepingSource &) = delete;

    std::size_t read(std::uint8_t *dest, std::size_t n) override {
        const std::uint64_t at = inner_.position();
        const std::size_t got = inner_.read(dest, n);
        if (got == 0 && n > 0 && at == kept_)
            whole_ = spill_ != nullptr;
        if (spill_ && at <= kept_ && at + got > kept_) {
            const auto skip = static_cast<std::size_t>(kept_ - at);
            pending_.insert(pending_.end(), dest + skip, dest + got);
            kept_ = at + got;
            if (pending_.size() >= SpillPiece)
                flush();
        }
        return got;
    }
    std::uint64_t size() const override { return inner_.size(); }
    std::uint64_t position() const override { return inner_.position(); }
    bool seek(std::uint64_t offset) override { return inner_.seek(offset); }
    bool throughFrontEnd() const override { return inner_.throughFrontEnd(); }
    int settings() const override { return inner_.settings(); }
    bool readAgain(std::uint64_t from, std::uint64_t until, int setting) override {
        return inner_.readAgain(from, until, setting);
    }

    // Every sample of the recording is kept (the receive read to its end).
    bool whole() const { return whole_; }
    // The samples kept from `from` on, at most n of them.
    std::size_t readKept(std::uint64_t from, std::uint8_t *dest, std::size_t n) {
        if (!flush() || from >= kept_)
            return 0;
        n = static_cast<std::size_t>(std::min<std::uint64_t>(n, kept_ - from));
        atEnd_ = false;
        if (fseeko(spill_, static_cast<off_t>(from), SEEK_SET) != 0)
            return 0;
        return std::fread(dest, 1, n, spill_);
    }

private:
    // The samples not yet in the file written to it; false when the file
    // takes them no more (no room: the second reader serves instead).
    bool flush() {
        if (!spill_)
            return false;
        if (pending_.empty())
            return true;
        const std::uint64_t from = kept_ - pending_.size();
        if ((!atEnd_ && fseeko(spill_, static_cast<off_t>(from), SEEK_SET) != 0) ||
            std::fwrite(pending_.data(), 1, pending_.size(), spill_) != pending_.size()) {
            std::fclose(spill_);
            spill_ = nullptr;
            kept_ = 0;
            whole_ = false;
            pending_.clear();
            return false;
        }
        atEnd_ = true;
        pending_.clear();
        return true;
    }

    SampleSource &inner_;
    std::FILE *spill_;
    std::vector<std::uint8_t> pending_;   // samples kept_ - pending_.size() .. kept_, not yet in the file
    std::uint64_t kept_ = 0;   // samples 0..kept_ are kept (in the spill file or pending_)
    bool whole_ = false;
    bool atEnd_ = false;       // the spill file stands at its end for writing
};

} // namespace bandix::cli
