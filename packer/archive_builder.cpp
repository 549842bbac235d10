#include "packer/archive_builder.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>

#include "packer/archive_file_writer.h"
#include "packer/entry_writer.h"
#include "packer/history_mirror.h"
#include "packer/reference_choice.h"

namespace {

std::string Quoted(const std::string& path) { return "\"" + path + "\""; }

// Fills buffer[0 .. count) from the file; a file that ends first has
// shrunk since its size was taken.
void ReadExactly(int fd, const std::string& path, uint8_t* buffer, size_t count) {
    size_t done = 0;
    while (done < count) {
        ssize_t n = read(fd, buffer + done, count - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw InputError(Quoted(path) + ": cannot be read: " + ErrorText(errno));
        if (n == 0) throw InputError(Quoted(path) + ": changed while it was read");
        done += static_cast<size_t>(n);
    }
}

// After the last byte of the size taken: one more means the file has grown.
void ExpectEnd(int fd, const std::string& path) {
    char extra;
    ssize_t n;
    do {
        n = read(fd, &extra, 1);
    } while (n < 0 && errno == EINTR);
    if (n < 0) throw InputError(Quoted(path) + ": cannot be read: " + ErrorText(errno));
    if (n > 0) throw InputError(Quoted(path) + ": changed while it was read");
}

// One record on its way: what the reading thread gives it, then what a
// worker makes of it.
struct EntryJob {
    EntryJob() = default;
    EntryJob(const EntryJob&) = delete;
    EntryJob& operator=(const EntryJob&) = delete;
    ~EntryJob() {
        if (rest >= 0) close(rest);
    }

    EntryInput input;          // contents: the file's first bytes, all of a small file
    std::string sourcePath;
    uint64_t size = 0;         // the file's, as collected
    int rest = -1;             // open on the rest of a larger file
    HistoryMirror history;     // as it stood before this entry
    std::string previousName;  // the record before's stored name
    int32_t prefixLength = 0;
    // Under the pool's mutex:
    std::vector<uint8_t> output;  // record bytes made and not yet written
    uint64_t fileBytesDone = 0;   // of the file, covered by the bytes made so far
    std::exception_ptr failure;
    bool done = false;
};

// Opens the file and reads its first bytes: all of a small file, which is
// then closed; of a larger one, what its reference and the history need,
// and it stays open for the worker.
void ReadHead(EntryJob& job, int64_t headBytes) {
    job.rest = OpenInputFile(job.sourcePath);
    if (job.rest < 0) throw InputError(Quoted(job.sourcePath) + ": cannot be read: " + ErrorText(errno));
    std::vector<uint8_t>& head = job.input.contents;
    head.resize(static_cast<size_t>(std::min<uint64_t>(job.size, static_cast<uint64_t>(headBytes))));
    ReadExactly(job.rest, job.sourcePath, head.data(), head.size());
    if (head.size() == job.size) {
        ExpectEnd(job.rest, job.sourcePath);
        close(job.rest);
        job.rest = -1;
    }
}

// Chooses the back-reference and encodes the record, reading the rest of
// a large file piece by piece; the record's bytes go to `sink` as they
// are made. Frees the file's bytes at once.
void EncodeJob(EntryJob& job, const EncoderOptions& options, const RecordSink& sink) {
    try {
        EntryInput& input = job.input;
        FileBytes bytes;
        if (!input.isFolder) {
            const int64_t size = static_cast<int64_t>(job.size);
            ReferenceChoice choice = ChooseReference(job.history, input.contents.data(), size, options);
            input.backReference = choice.backReference;
            input.prefixLength = choice.prefixLength;
            job.prefixLength = choice.prefixLength;
            bytes.head = input.contents.data();
            bytes.headLength = static_cast<int64_t>(input.contents.size());
            bytes.size = size;
            bytes.readMore = [&job](uint8_t* buffer, size_t count) {
                ReadExactly(job.rest, job.sourcePath, buffer, count);
            };
        }
        WriteEntryRecord(input, bytes, job.history, job.previousName, options, sink);
        if (job.rest >= 0) {
            ExpectEnd(job.rest, job.sourcePath);
            close(job.rest);
            job.rest = -1;
        }
    } catch (...) {
        job.failure = std::current_exception();
    }
    job.input.contents = std::vector<uint8_t>();
    job.history.slots = std::vector<MirrorSlot>();
}

// What a job costs while it waits to be written, besides its bytes.
size_t JobBytes(const EntryJob& job) { return sizeof(EntryJob) + job.input.name.size(); }

// Record bytes a job holds, in pieces of the file read, before it waits
// for its turn to be written: a large file behind another one still being
// encoded stops there.
constexpr int64_t kJobOutputPieces = 2;

// What the owner finds on the job to be written next.
enum class JobState {
    kRoom,   // none of the others: one more job may be handed in
    kBytes,  // record bytes to write
    kDone,   // finished, every byte taken (or failed)
};

// Threads that encode jobs in the order they are handed in; the owner
// writes the records in the same order, each as it is made. Stopping lets
// the jobs under way stop at their next bytes and drops the rest, so the
// jobs must outlive the pool.
class EncoderPool {
public:
    EncoderPool(int threads, const EncoderOptions& options)
        : options_(options), maxJobOutput_(static_cast<size_t>(kJobOutputPieces * options.windowPiece)) {
        for (int i = 0; i < threads; ++i) threads_.emplace_back([this] { Work(); });
    }
    ~EncoderPool() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        work_.notify_all();
        taken_.notify_all();
        for (std::thread& t : threads_) t.join();
    }
    EncoderPool(const EncoderPool&) = delete;
    EncoderPool& operator=(const EncoderPool&) = delete;

    void Submit(EntryJob* job) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            queue_.push_back(job);
            ++unfinished_;
        }
        work_.notify_one();
    }

    // Waits until `job` has bytes to write or is done, or, when `wantMore`,
    // until one more job may be handed in: fewer than `maxUnfinished` are
    // waiting or under way, and the bytes made and not yet written are
    // fewer than `maxWaitingBytes`. Bytes are handed over in `bytes`, with
    // how much of the file they cover so far in `fileBytesDone`.
    JobState Wait(EntryJob& job, bool wantMore, size_t maxUnfinished, size_t maxWaitingBytes,
                  std::vector<uint8_t>& bytes, uint64_t& fileBytesDone) {
        std::unique_lock<std::mutex> lock(mutex_);
        finished_.wait(lock, [&] {
            return job.done || !job.output.empty() || (wantMore && RoomLocked(maxUnfinished, maxWaitingBytes));
        });
        if (job.failure) return JobState::kDone;
        if (!job.output.empty()) {
            bytes.clear();
            bytes.swap(job.output);
            waitingBytes_ -= bytes.size();
            fileBytesDone = job.fileBytesDone;
            taken_.notify_all();
            return JobState::kBytes;
        }
        return job.done ? JobState::kDone : JobState::kRoom;
    }

    bool Room(size_t maxUnfinished, size_t maxWaitingBytes) {
        std::lock_guard<std::mutex> lock(mutex_);
        return RoomLocked(maxUnfinished, maxWaitingBytes);
    }

    // A finished job has been written.
    void Written(const EntryJob& job) {
        std::lock_guard<std::mutex> lock(mutex_);
        waitingBytes_ -= JobBytes(job);
    }

private:
    // Thrown to a worker when the pool stops under it.
    struct Stopping {};

    bool RoomLocked(size_t maxUnfinished, size_t maxWaitingBytes) const {
        return unfinished_ < maxUnfinished && waitingBytes_ < maxWaitingBytes;
    }

    // A worker's bytes of `job`: they wait while the job holds
    // maxJobOutput_ bytes that the owner has not taken.
    void Emit(EntryJob& job, const std::vector<uint8_t>& bytes, int64_t fileBytesDone) {
        std::unique_lock<std::mutex> lock(mutex_);
        taken_.wait(lock, [&] { return stopping_ || job.output.size() < maxJobOutput_; });
        if (stopping_) throw Stopping();
        job.output.insert(job.output.end(), bytes.begin(), bytes.end());
        waitingBytes_ += bytes.size();
        job.fileBytesDone = static_cast<uint64_t>(fileBytesDone);
        finished_.notify_all();
    }

    void Work() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            work_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            if (stopping_) return;
            EntryJob* job = queue_.front();
            queue_.pop_front();
            lock.unlock();
            EncodeJob(*job, options_, [this, job](const std::vector<uint8_t>& bytes, int64_t fileBytesDone) {
                Emit(*job, bytes, fileBytesDone);
            });
            lock.lock();
            job->done = true;
            --unfinished_;
            waitingBytes_ += JobBytes(*job);
            finished_.notify_all();
        }
    }

    const EncoderOptions options_;
    const size_t maxJobOutput_;
    std::mutex mutex_;
    std::condition_variable work_;      // a job was handed in, or the pool stops
    std::condition_variable finished_;  // a job has bytes to write, or is done
    std::condition_variable taken_;     // the owner took a job's bytes, or the pool stops
    std::deque<EntryJob*> queue_;
    size_t unfinished_ = 0;    // handed in and not done
    size_t waitingBytes_ = 0;  // made and not yet written, and the finished jobs themselves
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

// Files opened and their first bytes read, but not yet encoded, per
// thread: enough that no thread waits for the reading. Behind a large file
// that is still being encoded, the other threads go on with the files
// after it; their records wait to be written, up to this many bytes.
constexpr size_t kJobsPerThread = 2;
constexpr size_t kWaitingRecordBytes = size_t{64} << 20;

}  // namespace

EncoderOptions BuildOptionsForLevel(int level) {
    EncoderOptions options = EncoderOptionsForLevel(level);
    return options;
}

BuildResult WriteArchiveFile(FILE* out, const std::vector<InputEntry>& entries, const BuildSettings& settings,
                             const std::function<void(const BuildProgress&)>& progress) {
    EncoderOptions options = BuildOptionsForLevel(settings.level);
    options.windowPiece = settings.piece;
    ArchiveFileWriter writer(out, settings.archive, settings.fileAlignment);
    HistoryMirror history;
    std::string previousName;
    BuildProgress done;
    for (const InputEntry& e : entries) {
        if (!e.isFolder) {
            ++done.totalFiles;
            done.totalBytes += e.size;
        }
    }
    BuildResult result;
    const int threads = std::max(settings.threads, 1);
    // Declared before the pool, so that the pool stops before they go.
    std::deque<std::unique_ptr<EntryJob>> inFlight;
    EncoderPool pool(threads, options);
    const size_t maxUnfinished = kJobsPerThread * static_cast<size_t>(threads);
    const int64_t headBytes = ReferenceBytes(options);
    std::vector<uint8_t> bytes;
    size_t next = 0;
    while (next < entries.size() || !inFlight.empty()) {
        while (next < entries.size() && pool.Room(maxUnfinished, kWaitingRecordBytes)) {
            const InputEntry& e = entries[next++];
            auto job = std::make_unique<EntryJob>();
            EntryInput& input = job->input;
            input.name = e.storedName;
            input.isFolder = e.isFolder;
            input.creationTime = e.creationTime;
            input.lastAccessTime = e.lastAccessTime;
            input.lastWriteTime = e.lastWriteTime;
            job->sourcePath = e.sourcePath;
            job->size = e.size;
            job->history = history;
            job->previousName = previousName;
            previousName = StoredEntryName(input);
            EntryJob* handed = job.get();
            inFlight.push_back(std::move(job));
            if (!e.isFolder) {
                try {
                    ReadHead(*handed, headBytes);
                } catch (...) {
                    // Reported when its turn to be written comes, after the
                    // records before it, as without threads; nothing after it
                    // is read.
                    handed->failure = std::current_exception();
                    handed->done = true;
                    next = entries.size();
                    break;
                }
                RecordFileEntry(history, input.contents.data(), static_cast<int64_t>(e.size));
            }
            pool.Submit(handed);
        }
        EntryJob& job = *inFlight.front();
        uint64_t fileBytesDone = 0;
        JobState state =
            pool.Wait(job, next < entries.size(), maxUnfinished, kWaitingRecordBytes, bytes, fileBytesDone);
        if (state == JobState::kRoom) continue;
        if (state == JobState::kBytes) {
            writer.Append(bytes);
            if (progress && !job.input.isFolder) {
                BuildProgress now = done;
                now.bytes += fileBytesDone;
                progress(now);
            }
            continue;
        }
        if (job.failure) std::rethrow_exception(job.failure);
        pool.Written(job);
        result.prefixBytes += static_cast<uint64_t>(job.prefixLength);
        if (!job.input.isFolder) {
            ++done.files;
            done.bytes += job.size;
            result.inputBytes += job.size;
            if (progress) progress(done);
        }
        inFlight.pop_front();
    }
    writer.Finish();
    result.fileBytes = writer.FileBytes();
    result.paddingBytes = writer.PaddingBytes();
    return result;
}
