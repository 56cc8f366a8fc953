#pragma once
// A run's hold on its destination folder: the run makes the folder when it is missing, takes the
// destination's lock so that no other run (of this or another Quillmoor) writes the same log,
// file list and PDFs at the same time, and tells when the folder it wrote into has gone (deleted,
// moved away, or replaced by another folder of that name), so that the run stops instead of
// writing into files nobody can see or into a folder it did not make.
//
// The lock is an exclusive flock(2) on the hidden file ".quillmoor-run.lock" in the folder; it is
// released when the hold ends, also when the process dies. Used by the run's thread.

#include <QString>

#include <sys/types.h>

class RunDestination
{
public:
    static constexpr const char *kLockFileName = ".quillmoor-run.lock";

    enum class Claim {
        Taken,         // the folder is there and locked for this run
        HeldByAnother, // another run holds the lock: this run must not touch the folder
        NoLock,        // the folder or its lock file could not be made; the run goes on unlocked
    };

    RunDestination() = default;
    ~RunDestination();
    RunDestination(const RunDestination &) = delete;
    RunDestination &operator=(const RunDestination &) = delete;

    // Makes the folder (with the folders above it) when missing, remembers which folder it is,
    // and takes its lock without waiting.
    Claim claim(const QString &folder);
    // Whether the folder claimed is no longer at its path. False before a claim, and when the
    // folder could not be made at all.
    bool isGone() const;
    // Releases the lock.
    void release();

private:
    QString folder_;
    int lockFd_ = -1;
    bool known_ = false;
    dev_t device_ = 0;
    ino_t inode_ = 0;
};
