#include "packer/archive_builder.h"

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

std::vector<uint8_t> ReadContents(const InputEntry& entry) {
    std::vector<uint8_t> bytes(entry.size);
    int fd = OpenInputFile(entry.sourcePath);
    if (fd < 0) throw InputError("\"" + entry.sourcePath + "\": cannot be read: " + strerror(errno));
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = read(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    char extra;
    bool grew = done == bytes.size() && read(fd, &extra, 1) > 0;
    close(fd);
    if (done != bytes.size() || grew) throw InputError("\"" + entry.sourcePath + "\": changed while it was read");
    return bytes;
}

// One record on its way: what the reading thread gives it, then what a
// worker makes of it.
struct EntryJob {
    EntryInput input;
    HistoryMirror history;     // as it stood before this entry
    std::string previousName;  // the record before's stored name
    uint64_t size = 0;         // the file's, as collected
    std::vector<uint8_t> record;
    int32_t prefixLength = 0;
    std::exception_ptr failure;
    bool done = false;  // under the pool's mutex
};

// Chooses the back-reference and encodes the record; frees the file's
// bytes at once, so that only records wait to be written.
void EncodeJob(EntryJob& job, const EncoderOptions& options) {
    try {
        EntryInput& input = job.input;
        if (!input.isFolder) {
            ReferenceChoice choice = ChooseReference(job.history, input.contents.data(),
                                                     static_cast<int64_t>(input.contents.size()), options);
            input.backReference = choice.backReference;
            input.prefixLength = choice.prefixLength;
            job.prefixLength = choice.prefixLength;
        }
        AppendEntryRecord(job.record, input, job.history, job.previousName, options);
    } catch (...) {
        job.failure = std::current_exception();
    }
    job.input.contents = std::vector<uint8_t>();
    job.history.slots = std::vector<MirrorSlot>();
}

// What a finished job holds while it waits to be written.
size_t WaitingBytes(const EntryJob& job) { return sizeof(EntryJob) + job.input.name.size() + job.record.size(); }

// Threads that encode jobs in the order they are handed in; the owner
// writes the records in the same order. Stopping lets the jobs under way
// finish and drops the rest, so the jobs must outlive the pool.
class EncoderPool {
public:
    EncoderPool(int threads, const EncoderOptions& options) : options_(options) {
        for (int i = 0; i < threads; ++i) threads_.emplace_back([this] { Work(); });
    }
    ~EncoderPool() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        work_.notify_all();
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

    // Waits until `job` is done, or, when `wantMore`, until one more job
    // may be handed in: fewer than `maxUnfinished` are waiting or under
    // way, and the finished records not yet written hold fewer than
    // `maxWaitingBytes`. True when `job` is done.
    bool Wait(const EntryJob& job, bool wantMore, size_t maxUnfinished, size_t maxWaitingBytes) {
        std::unique_lock<std::mutex> lock(mutex_);
        finished_.wait(lock, [&] { return job.done || (wantMore && RoomLocked(maxUnfinished, maxWaitingBytes)); });
        return job.done;
    }

    bool Room(size_t maxUnfinished, size_t maxWaitingBytes) {
        std::lock_guard<std::mutex> lock(mutex_);
        return RoomLocked(maxUnfinished, maxWaitingBytes);
    }

    // A finished job's record has been written.
    void Written(const EntryJob& job) {
        std::lock_guard<std::mutex> lock(mutex_);
        waitingBytes_ -= WaitingBytes(job);
    }

private:
    bool RoomLocked(size_t maxUnfinished, size_t maxWaitingBytes) const {
        return unfinished_ < maxUnfinished && waitingBytes_ < maxWaitingBytes;
    }

    void Work() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            work_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            if (stopping_) return;
            EntryJob* job = queue_.front();
            queue_.pop_front();
            lock.unlock();
            EncodeJob(*job, options_);
            lock.lock();
            job->done = true;
            --unfinished_;
            waitingBytes_ += WaitingBytes(*job);
            finished_.notify_all();
        }
    }

    const EncoderOptions options_;
    std::mutex mutex_;
    std::condition_variable work_;      // a job was handed in, or the pool stops
    std::condition_variable finished_;  // a job is done
    std::deque<EntryJob*> queue_;
    size_t unfinished_ = 0;    // handed in and not done
    size_t waitingBytes_ = 0;  // of records done and not yet written
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

// Files read but not yet encoded, per thread: enough that no thread waits
// for the reading. Behind a large file that is still being encoded, the
// other threads go on with the files after it; their finished records wait
// to be written, up to this many bytes.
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
            job->size = e.size;
            job->history = history;
            job->previousName = previousName;
            previousName = StoredEntryName(input);
            EntryJob* handed = job.get();
            inFlight.push_back(std::move(job));
            if (!e.isFolder) {
                try {
                    input.contents = ReadContents(e);
                } catch (...) {
                    // Reported when its turn to be written comes, after the
                    // records before it, as without threads; nothing after it
                    // is read.
                    handed->failure = std::current_exception();
                    handed->done = true;
                    next = entries.size();
                    break;
                }
                RecordFileEntry(history, input.contents.data(), static_cast<int64_t>(input.contents.size()));
            }
            pool.Submit(handed);
        }
        EntryJob& job = *inFlight.front();
        if (!pool.Wait(job, next < entries.size(), maxUnfinished, kWaitingRecordBytes)) continue;
        if (job.failure) std::rethrow_exception(job.failure);
        writer.Append(job.record);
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
