// Builds an archive file from the collected inputs: reads each file,
// chooses its back-reference, encodes its record and streams the blocks
// out as they fill.
//
// A record depends only on the bytes of earlier files (the history they
// leave), never on how they were compressed. So the files are read and
// the history kept in order, the records are encoded by a pool of
// threads, and they are written in order again: the bytes are the same
// for every number of threads.
#pragma once

#include <stdint.h>
#include <stdio.h>

#include <functional>
#include <vector>

#include "packer/archive_writer.h"
#include "packer/file_tree.h"
#include "packer/lz77_encoder.h"

struct BuildSettings {
    int level = 6;           // 1..9
    ArchiveOptions archive;  // the leading extractor, message, run command, password
    // Zero bytes behind the leading extractor make the file's length a
    // multiple of this (see ArchiveFileWriter); 1: none.
    uint32_t fileAlignment = 1;
    // Threads that encode records (at least 1). A few records per thread
    // are read ahead, no more.
    int threads = 1;
    // Bytes of a large file read and compressed at a time: with the bytes
    // a match reaches, what each thread holds of it.
    int64_t piece = int64_t{1} << 20;
};

struct BuildProgress {
    uint64_t files = 0;
    uint64_t totalFiles = 0;
    uint64_t bytes = 0;
    uint64_t totalBytes = 0;
};

struct BuildResult {
    uint64_t inputBytes = 0;
    uint64_t fileBytes = 0;      // the whole output, extractor included
    uint64_t paddingBytes = 0;   // between the extractor and the archive
    uint64_t prefixBytes = 0;    // bytes taken over as prefixes
};

// Writes the entries, in the given order, to `out`. Throws InputError when
// a file cannot be read or has changed size, std::runtime_error when the
// output cannot be written; with several failures, the one of the first
// entry, as without threads. Progress is called on this thread.
BuildResult WriteArchiveFile(FILE* out, const std::vector<InputEntry>& entries, const BuildSettings& settings,
                             const std::function<void(const BuildProgress&)>& progress = nullptr);

// The encoder settings of a level, the reference choice included.
EncoderOptions BuildOptionsForLevel(int level);
