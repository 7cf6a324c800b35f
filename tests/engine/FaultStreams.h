// Fault injection for the tag writer's tests: a stream that refuses its N-th operation, and a
// switch for the N-th file-system call the engine makes (the calls themselves are replaced in
// TagWriterTest.cpp).
#pragma once

#include <cerrno>
#include <csignal>
#include <unistd.h>
#include <cstdint>
#include <string>
#include <vector>

#include "Streams.h"

namespace kmtest {

// A memory stream whose N-th read, write or truncation (counted together, from 1) fails the
// way a file does: a read throws, a write stops halfway and reports the bytes it wrote, a
// truncation throws. FailAt 0 never fails; Calls counts the operations either way.
class TFaultStream : public klingmark::TStream {
public:
    explicit TFaultStream(std::vector<uint8_t> bytes, int failAt = 0) : FInner(std::move(bytes)), FailAt(failAt) {}

    int64_t Size() override { return FInner.Size(); }
    int64_t Position() override { return FInner.Position(); }
    int64_t Seek(int64_t offset, klingmark::TSeekOrigin origin) override { return FInner.Seek(offset, origin); }
    int64_t Read(void* buffer, int64_t count) override {
        if (Hit()) throw klingmark::EStreamError("injected read failure");
        return FInner.Read(buffer, count);
    }
    int64_t Write(const void* buffer, int64_t count) override {
        if (Hit()) return FInner.Write(buffer, count / 2);
        return FInner.Write(buffer, count);
    }
    void Truncate() override {
        if (Hit()) throw klingmark::EStreamError("injected truncation failure");
        FInner.Truncate();
    }

    const std::vector<uint8_t>& Bytes() const { return FInner.Bytes(); }
    int Calls = 0;
    bool Failed = false;

private:
    bool Hit() {
        if (++Calls != FailAt) return false;
        Failed = true;
        return true;
    }
    klingmark::TMemoryStream FInner;

public:
    int FailAt;
};

// The file-system calls of the engine that can fail (open, pread, pwrite, ftruncate, fsync,
// fallocate, fchown, fchmod, rename, renameat2) while Armed: the FailAt-th of them fails with the error
// that call would report on a full or failing disk. Calls counts them.
// With Kill set, the process is killed with SIGKILL just before the FailAt-th call instead,
// as a user's kill -9 or a power cut would stop it between two system calls.
struct TSysFaults {
    static inline bool Armed = false;
    static inline int Calls = 0;
    static inline int FailAt = 0;
    static inline bool Failed = false;
    static inline bool Kill = false;
    // The undo journal's own calls (openat, write, fdatasync, renameat, mkdirat) count too.
    static inline bool JournalCalls = false;

    static void Arm(int failAt, bool kill = false) {
        Calls = 0;
        FailAt = failAt;
        Failed = false;
        Kill = kill;
        Armed = true;
    }
    static void Disarm() { Armed = false; }
    // True when this call is to fail.
    static bool Hit() {
        if (!Armed) return false;
        if (++Calls != FailAt) return false;
        if (Kill) ::kill(::getpid(), SIGKILL);
        Failed = true;
        return true;
    }
};

// Arms TSysFaults for the life of the object.
struct TArmedSysFaults {
    explicit TArmedSysFaults(int failAt) { TSysFaults::Arm(failAt); }
    ~TArmedSysFaults() { TSysFaults::Disarm(); }
};

}  // namespace kmtest
