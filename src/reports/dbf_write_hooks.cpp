/*
 * Makes shapelib's dBase writes go through a buffer of up to 1 MiB per open file instead of
 * straight to stdio. Each SAFile handed to shapelib is a heap BufferedFile that holds the FILE*,
 * one run of bytes not yet written, the logical position and the size the file has on disk. A seek
 * only moves the position. A write that lands inside the run or right after its end extends the
 * run; any other write, and every read, flush or close, first writes the run out at `start`. After
 * one disk write fails, every later write returns 0, and flush and close report EOF.
 */
#include "reports/dbf_write_hooks.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

namespace zelmar {

namespace {

// Cap on the run: a write that would carry it past 1 MiB flushes the run and goes to disk
// directly.
constexpr size_t kBufferBytes = size_t(1) << 20;

struct BufferedFile {
    FILE* fp = nullptr;
    std::vector<char> buffer; // the bytes from `start` on, not yet on disk
    // `start` is the file offset of buffer[0]; `position` is where the next read or write goes,
    // moved by seeks without touching the file.
    SAOffset start = 0;
    SAOffset position = 0;
    // Largest end of any byte on disk, starting from the size found at open, so SEEK_END can see
    // the file as it will be.
    SAOffset diskSize = 0;
    bool failed = false;
};

BufferedFile& of(SAFile file)
{
    // The handle shapelib holds is the BufferedFile pointer itself, cast back here.
    return *reinterpret_cast<BufferedFile*>(file);
}

bool writeAt(BufferedFile& f, SAOffset at, const char* bytes, size_t size)
{
    // Once `failed` is set, no later write reaches the disk, so nothing is written after a lost
    // range.
    if (f.failed || fseeko(f.fp, off_t(at), SEEK_SET) != 0 || fwrite(bytes, 1, size, f.fp) != size) {
        f.failed = true;
        return false;
    }
    // Example: diskSize 100 and 50 bytes written at 80 give 130.
    f.diskSize = std::max(f.diskSize, SAOffset(at + size));
    return true;
}

bool flushBuffer(BufferedFile& f)
{
    // An empty run still reports an earlier failure, so flush and close cannot hide one.
    if (f.buffer.empty())
        return !f.failed;
    const bool written = writeAt(f, f.start, f.buffer.data(), f.buffer.size());
    // The run is cleared even when the write failed; those bytes are dropped and `failed` stays
    // set.
    f.buffer.clear();
    return written;
}

SAFile bufferedOpen(const char* name, const char* access)
{
    FILE* fp = std::fopen(name, access);
    if (!fp)
        return nullptr;
    auto* f = new BufferedFile;
    f->fp = fp;
    // When the end cannot be found, diskSize stays 0; position starts at 0 either way.
    if (fseeko(fp, 0, SEEK_END) == 0) {
        const off_t size = ftello(fp);
        f->diskSize = size > 0 ? SAOffset(size) : 0;
    }
    f->buffer.reserve(kBufferBytes);
    return reinterpret_cast<SAFile>(f);
}

SAOffset bufferedRead(void* p, SAOffset size, SAOffset count, SAFile file)
{
    BufferedFile& f = of(file);
    // Buffered bytes go to disk before the read, so a read sees what was written; size 0 reads
    // nothing.
    if (size == 0 || !flushBuffer(f) || fseeko(f.fp, off_t(f.position), SEEK_SET) != 0)
        return 0;
    const size_t read = std::fread(p, size_t(size), size_t(count), f.fp);
    // The position moves by the whole items read, as fread counts them.
    f.position += SAOffset(read) * size;
    return SAOffset(read);
}

SAOffset bufferedWrite(void* p, SAOffset size, SAOffset count, SAFile file)
{
    BufferedFile& f = of(file);
    const size_t bytes = size_t(size * count);
    if (f.failed)
        return 0;
    // The buffer grows while the writes stay inside it or follow on from its end.
    if (!f.buffer.empty() && (f.position < f.start || f.position > f.start + f.buffer.size()) && !flushBuffer(f))
        return 0;
    // An empty buffer starts a new run at the current position.
    if (f.buffer.empty())
        f.start = f.position;
    const size_t at = size_t(f.position - f.start);
    // Example: a run at offset 1,000,000 from `start` plus a 100,000-byte write passes 1,048,576,
    // so the run is flushed and the write goes directly to disk.
    if (at + bytes > kBufferBytes) {
        if (!flushBuffer(f) || !writeAt(f, f.position, static_cast<const char*>(p), bytes))
            return 0;
    } else {
        // A write inside the run overwrites in place; one reaching past its end grows it.
        if (at + bytes > f.buffer.size())
            f.buffer.resize(at + bytes);
        std::memcpy(f.buffer.data() + at, p, bytes);
    }
    f.position += SAOffset(bytes);
    return count;
}

SAOffset bufferedSeek(SAFile file, SAOffset offset, int whence)
{
    BufferedFile& f = of(file);
    // Seeks never touch the FILE; only a later read or write decides whether the run must be
    // flushed.
    switch (whence) {
    case SEEK_SET:
        f.position = offset;
        return 0;
    case SEEK_CUR:
        f.position += offset;
        return 0;
    case SEEK_END:
        // The end counts the unwritten run: diskSize 500 with a 300-byte run at 400 puts the end
        // at 700.
        f.position = std::max(f.diskSize, SAOffset(f.start + f.buffer.size())) + offset;
        return 0;
    default:
        // An unknown whence fails and leaves the position where it was.
        return SAOffset(-1);
    }
}

SAOffset bufferedTell(SAFile file)
{
    return of(file).position;
}

int bufferedFlush(SAFile file)
{
    BufferedFile& f = of(file);
    return flushBuffer(f) && std::fflush(f.fp) == 0 ? 0 : EOF;
}

int bufferedClose(SAFile file)
{
    BufferedFile* f = &of(file);
    // The FILE is closed and the handle freed even when the flush failed; the handle must not be
    // used afterwards.
    const bool flushed = flushBuffer(*f);
    const bool closed = std::fclose(f->fp) == 0;
    delete f;
    return flushed && closed ? 0 : EOF;
}

} // namespace

SAHooks bufferedDbfHooks()
{
    SAHooks hooks;
    // Starting from the defaults keeps shapelib's own versions of every hook not replaced below.
    SASetupDefaultHooks(&hooks);
    hooks.FOpen = bufferedOpen;
    hooks.FRead = bufferedRead;
    hooks.FWrite = bufferedWrite;
    hooks.FSeek = bufferedSeek;
    hooks.FTell = bufferedTell;
    hooks.FFlush = bufferedFlush;
    hooks.FClose = bufferedClose;
    return hooks;
}

bool dbfWriteFailed(SAFile file)
{
    // A null handle counts as not failed.
    return file && of(file).failed;
}

} // namespace zelmar
