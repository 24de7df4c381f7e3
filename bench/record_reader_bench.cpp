// The worst case of out-of-order reads in the record reader, on the largest frame the core can
// send: its "-out" ring of 16 MiB takes entries of capacity / 8, so a frame holds at most
// 2,097,144 bytes, and its record that minus the kind byte. A lookup walks each field of its
// record at most once, so a read costs at most one pass over the record, and a frame reader costs
// at most (its lookups) passes: every figure below should be a small multiple of one pass.
//
// Usage: record_reader_bench [repetitions, default 5]

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "corelink/frames.h"
#include "corelink/records/record_codec.h"

namespace {

constexpr std::size_t kOutRingCapacity = 16u * 1024 * 1024;
constexpr std::size_t kLargestFrame = kOutRingCapacity / 8 - 8;

void Put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

void Head(std::vector<std::uint8_t>& out, const std::string& name, std::uint8_t type) {
    Put32(out, nv::FieldKey(name));
    out.push_back(type);
}

// Fills the frame up to the largest size with the smallest fields a lookup must step over one by
// one: 6-byte bool fields under a key no reader asks for.
void FillWithBools(std::vector<std::uint8_t>& frame, std::size_t reserveAtEnd) {
    while (frame.size() + 6 + reserveAtEnd <= kLargestFrame) {
        Head(frame, "filler", 1);
        frame.push_back(0);
    }
}

// Fills the frame with one list whose items are as small as they come (a bool: 2 bytes), so a
// lookup steps over a million items inside one field.
void FillWithOneList(std::vector<std::uint8_t>& frame, std::size_t reserveAtEnd) {
    const std::size_t room = kLargestFrame - frame.size() - reserveAtEnd - 9;
    Head(frame, "filler", 12);
    Put32(frame, static_cast<std::uint32_t>(room / 2));
    for (std::size_t i = 0; i < room / 2; ++i) {
        frame.push_back(1);
        frame.push_back(0);
    }
}

struct Result {
    double msPerRun;
    double nsPerByte;
};

Result Time(const std::function<void()>& run, std::size_t bytesPerRun, int repetitions) {
    run();  // warm
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < repetitions; ++i)
        run();
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count() /
        repetitions;
    return {ms, ms * 1e6 / static_cast<double>(bytesPerRun)};
}

void Report(const char* what, std::size_t bytes, std::size_t fields, int passes, const Result& r) {
    std::printf("%-58s %9zu B %8zu fields %3d passes %9.3f ms  %6.3f ns/B per pass\n", what, bytes, fields,
                passes, r.msPerRun, r.nsPerByte / passes);
}

}  // namespace

int main(int argc, char** argv) {
    const int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    std::printf("largest frame on the core's \"-out\" ring: %zu bytes\n\n", kLargestFrame);

    // 1. The statement frame with its fields at the far end, written in reverse order of reading:
    //    every one of its 12 lookups (two of them Has) wraps around the whole record.
    {
        std::vector<std::uint8_t> frame{static_cast<std::uint8_t>(nv::FrameKind::RegistrationStatement)};
        const char* names[] = {"offlineDoor", "pairingSecret", "signature",     "nonce",
                               "hostName",    "platform",      "keyProtection", "dataKey",
                               "relayKey",    "coreKey",       "workstationId"};
        std::vector<std::uint8_t> tail;
        for (const char* name : names) {
            Head(tail, name, 9);
            Put32(tail, 1);
            tail.push_back('x');
        }
        Head(tail, "id", 4);
        for (int i = 0; i < 8; ++i)
            tail.push_back(i == 0 ? 1 : 0);
        FillWithBools(frame, tail.size());
        const std::size_t fields = (frame.size() - 1) / 6 + 12;
        frame.insert(frame.end(), tail.begin(), tail.end());
        std::int64_t id = 0;
        nv::CoreStatement statement;
        std::string error;
        const Result r = Time(
            [&] {
                if (!nv::ReadRegistrationStatement(frame, id, statement, error))
                    std::abort();
            },
            frame.size(), repetitions);
        Report("statement, fields last and in reverse, bool fillers", frame.size(), fields, 14, r);
    }

    // 2. The same frame with every field absent: each lookup scans the whole record once.
    {
        std::vector<std::uint8_t> frame{static_cast<std::uint8_t>(nv::FrameKind::RegistrationStatement)};
        FillWithBools(frame, 0);
        std::int64_t id = 0;
        nv::CoreStatement statement;
        std::string error;
        const Result r = Time([&] { nv::ReadRegistrationStatement(frame, id, statement, error); },
                              frame.size(), repetitions);
        Report("statement, every field absent, bool fillers", frame.size(), (frame.size() - 1) / 6, 12, r);
    }

    // 3. A snapshot (three passes with fresh readers) whose door is the last field: the door's
    //    lookups scan the filler too.
    {
        std::vector<std::uint8_t> frame{static_cast<std::uint8_t>(nv::FrameKind::Snapshot)};
        FillWithBools(frame, 64);
        const std::size_t fields = (frame.size() - 1) / 6;
        std::vector<std::uint8_t> door;
        Head(door, "port", 3);
        Put32(door, 5801);
        Head(door, "advertisedCount", 3);
        Put32(door, 0);
        Head(frame, "dataDoor", 11);
        Put32(frame, static_cast<std::uint32_t>(door.size()));
        frame.insert(frame.end(), door.begin(), door.end());
        nv::AttachAnswer answer;
        const Result r = Time(
            [&] {
                if (!nv::ReadSnapshot(frame, answer).empty() || !answer.hasDataDoor)
                    std::abort();
            },
            frame.size(), repetitions);
        Report("snapshot, door last, bool fillers", frame.size(), fields, 5, r);
    }

    // 4. One list of a million items: the lookups step over items instead of fields.
    {
        std::vector<std::uint8_t> frame{static_cast<std::uint8_t>(nv::FrameKind::CommandCompleted)};
        FillWithOneList(frame, 13);
        Head(frame, "commandId", 4);
        for (int i = 0; i < 8; ++i)
            frame.push_back(i == 0 ? 1 : 0);
        nv::CommandCompleted completed;
        std::string error;
        const Result r = Time(
            [&] {
                if (!nv::ReadCommandCompleted(frame, completed, error))
                    std::abort();
            },
            frame.size(), repetitions);
        Report("command completed, one list of 2-byte items, id last", frame.size(), 2, 4, r);
    }

    // 5. The general case no frame reader does: every field of a record read in reverse order
    //    costs fields x fields / 2 steps. Shown on growing records to make the square visible.
    for (std::size_t fields : {1000u, 4000u, 16000u}) {
        std::vector<std::uint8_t> record;
        for (std::size_t i = 0; i < fields; ++i) {
            Head(record, "f" + std::to_string(i), 1);
            record.push_back(1);
        }
        std::vector<std::uint32_t> keys;
        for (std::size_t i = fields; i-- > 0;)
            keys.push_back(nv::FieldKey("f" + std::to_string(i)));
        const Result r = Time(
            [&] {
                nv::RecordReader reader(record);
                reader.EnterRecord("top");
                for (std::uint32_t key : keys)
                    if (!reader.FindField(key).found)
                        std::abort();
            },
            record.size(), repetitions);
        char what[80];
        std::snprintf(what, sizeof what, "every field in reverse (%zu fields)", fields);
        Report(what, record.size(), fields, static_cast<int>(fields / 2), r);
    }
    return 0;
}
