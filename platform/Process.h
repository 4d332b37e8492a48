#pragma once
// Starting a program that must outlive us, from a file we already hold open.
#include <string>
#include <vector>

namespace mrf::process {

// Starts the executable open on `executable` (an ELF file opened for reading)
// with `argv` (argv[0] included) and our environment, as a grandchild in a
// session of its own with its standard streams on the null device and no
// other descriptor of ours; we do not wait for it. Starting by descriptor
// means the program that runs is the file behind it, whatever its path names
// by then. Returns once the program has replaced the child (or the start
// failed); throws SystemError with the start's errno.
void startDetached(int executable, const std::vector<std::string>& argv);

}  // namespace mrf::process
