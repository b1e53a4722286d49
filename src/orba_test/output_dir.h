// SPDX-License-Identifier: BSD-2-Clause
// The safe extraction target of the extract command: output files created
// only inside the destination directory and never through a symbolic link,
// written under a temporary name beside their final one and renamed into
// place only once the member checked out, so that a failure never destroys
// what was at the path.
#pragma once

#include <cstdint>
#include <cstdio>
#include <deque>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace tester {

// Creates every directory that path names ("a//b/" creates a and a/b).
// Failures are ignored: they show when the output file cannot be created.
void create_path(const char *path);

// A folder below the destination held open (closed with its last holder).
struct FolderFd {
    FolderFd(int f, bool o) : fd(f), own(o) {}
    ~FolderFd();
    FolderFd(const FolderFd &) = delete;
    FolderFd &operator=(const FolderFd &) = delete;
    const int fd;
    const bool own;  // false for the destination itself, which OutputDir keeps
};

// The target of a member written on a worker thread: prepared in member
// order by the owning thread (plan), then written and renamed by workers
// (write_target, rename_target) without touching the OutputDir's state.
struct FileTarget {
    std::shared_ptr<FolderFd> folder;
    std::string leaf, key, temp;
    int slot = 0;        // its place in the signal handler's table of temporary files
    bool linked = false; // written unnamed and linked at its path by write_target
    uint64_t mtime = 0;
    int mode = -1;
};

class OutputDir {
public:
    OutputDir(std::string destdir, bool overwrite);
    ~OutputDir();
    OutputDir(const OutputDir &) = delete;
    OutputDir &operator=(const OutputDir &) = delete;

    // The destination directory, "/" unless it ends with one, the name.
    std::string output_path(const char *name) const;

    enum class Result { ok, exists, cannot_create, written_before, write_failed };
    // Makes the directories below the destination and opens a new temporary
    // file (O_EXCL, O_NOFOLLOW) in the folder of member name's output file.
    // Refuses names with a ".." component and symbolic links at any
    // component below the destination; without the overwrite flag anything
    // at the output path is "exists", with it anything but a regular file
    // is refused. A path this object already committed is written_before
    // ("./a" and "a" are one file). One target is open at a time.
    Result create(const char *name, FILE **out);
    // Finishes the open target: flushes and closes it, gives it the
    // modification time mtime (unless 0), then renames it over the output
    // path (without the overwrite flag only when nothing is there). ok;
    // write_failed when data was lost; exists or cannot_create when the
    // rename failed. On failure the temporary file is removed.
    // mode (when >= 0) is given to the file before the rename.
    Result commit(uint64_t mtime, int mode = -1);
    // -P metadata: the folder name below the destination, made where
    // missing (through no link); with mode >= 0 given that mode.
    Result make_folder(const char *name, int mode = -1);
    // A symbolic link at name's output path holding target, made once
    // nothing is there (with the overwrite flag a regular file or link
    // there is replaced). Its folders as for create.
    Result make_link(const char *name, const char *target);
    // Closes and removes the open target's temporary file; what is at the
    // output path stays as it was. Nothing happens without an open target.
    // SIGINT, SIGTERM and SIGHUP remove it too before they end the run.
    void abort();

    // Extraction ahead of the member loop (the owner's side, in member
    // order; pos counts the run's members from 0). The rules that keep the
    // disk as the serial run leaves it: folders are made here, in member
    // order, and recorded with the member that made them; a member whose
    // path or one of its folders is a path planned and not yet settled
    // waits (wait) until the loop has settled it, as the serial run would
    // find it on disk by then; a path already written, or a name refused
    // before its folders are made, is left to the loop (serial).
    enum class Plan { prepared, serial, wait };
    Plan plan(const char *name, size_t pos, FileTarget &t);
    // The loop is at member pos: folders made from now on are its own.
    void at(size_t pos) { pos_ = pos; }
    // The loop is done with member pos; key (when not null) was written.
    void settle(size_t pos, const std::string *key);
    // Before a run ends at member pos: removes the folders made for the
    // members after it (the newest first), which the serial run never made.
    void remove_folders_after(size_t pos);

    // Worker side, for a target from plan(); threads may run these at once
    // on different targets. write_target checks what is in the way as
    // create() does, writes the bytes to the temporary file, gives it its
    // mode and time and closes it; false (and nothing left) on any failure,
    // which the loop then meets again serially. rename_target renames it
    // into place as commit() does (the temporary file removed on failure);
    // a target write_target linked already is in place. unlink_target takes
    // a link back (it replaced nothing), for a run that ends before it.
    bool write_target(FileTarget &t, const uint8_t *p, size_t n) const;
    Result rename_target(FileTarget &t) const;
    static void unlink_target(const FileTarget &t);
    // Removes every temporary file still open (after the workers stopped).
    static void remove_all_temps();
    // Table places for targets: 0 is the loop's own, 1..kTempSlots-1 the workers'.
    static constexpr int kTempSlots = 1024;

private:
    int open_base();
    void remove_temp();
    int open_dir(const std::vector<std::string> &dirs);
    // Splits name into its folders (made, opened into dir) and leaf, and its
    // path key; written_before for a path this object wrote.
    Result open_leaf_dir(const char *name, std::string &leaf, std::string &key, int &dir);

    std::string destdir_;
    bool overwrite_;
    int base_fd_ = -1;
    std::vector<std::string> dir_path_;   // below the destination, of dir_fd_
    std::shared_ptr<FolderFd> dir_;        // of dir_path_
    std::set<std::string> committed_;      // output paths written, "/"-joined
    std::multiset<std::string> planned_;   // paths planned, not yet settled
    std::deque<std::pair<size_t, std::string>> planned_order_;
    std::deque<std::pair<size_t, std::string>> made_;  // folders made, by member
    size_t pos_ = 0;
    // The open target.
    std::shared_ptr<FolderFd> file_dir_;
    FILE *file_ = nullptr;
    std::string temp_, leaf_, key_;
    unsigned long long serial_ = 0;        // makes temporary names unique
};

}  // namespace tester
