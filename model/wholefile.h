// Files the browser writes for the user (exports, a value's bytes): made whole under a
// hidden name beside the target and renamed into place, never the open database.
#pragma once

#include <functional>
#include <string>

#include "vorn/vorn.h"

// What the name leads to, for the question before it is replaced.
struct WriteTarget {
    std::string path;  // the file written: the name, or where its symlinks lead
    bool exists = false;
    bool viaLink = false;  // the name is a symlink; the link stays, its target is replaced
};
WriteTarget writeTarget(const std::string& fName);

// The question before an existing file is replaced, naming what it is when it is not
// simply a file of that name.
// shown is the name as the user typed it, fName the path it stands for.
std::string overwriteQuestion(const std::string& shown, const std::string& fName);

// Writes fName whole: fill writes the content to the descriptor it is given (a new file
// in fName's folder); only when it and the sync succeed is the file renamed into place.
// Otherwise the target is left as it was. Without overwrite an existing target gives
// ErrFileExists (also one made meanwhile). Refused with an error, nothing written: a
// target that is not a regular file (device, FIFO, socket, folder), and a file a
// database of this process is open on ("that is the open database FILE").
vorn::Error writeWholeFile(const std::string& fName, bool overwrite,
                           const std::function<vorn::Error(int fd)>& fill);
// write() of all of s to fd, again after EINTR; the system's error otherwise (EPIPE too).
vorn::Error writeAll(int fd, std::string_view s);
