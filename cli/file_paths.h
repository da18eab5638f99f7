// SPDX-License-Identifier: MIT
// The files the command names: why one cannot be read or written, in the
// system's words, and "-" for standard output.
#pragma once

#include <cstdint>
#include <string>

namespace korvane::cli {

// "" when `path` names a readable, non-empty file; otherwise what is wrong:
// "cannot read P: <system's reason>", "P is a directory", "P is empty".
std::string InputFileProblem(const std::string& path);
// Why no file can be created at `path`: "cannot write P: <system's reason>",
// or "" when one can (the test leaves nothing behind that was not there).
std::string OutputFileProblem(const std::string& path);
// The size of the file at `path`, 0 when there is none.
uint64_t FileSize(const std::string& path);

// An output file named on the command line. "-" is standard output: the
// library writes a temporary file in a folder of this run's own, whose
// bytes go to standard output once it is complete (or when what arrived is
// all there will be).
class OutputFile {
 public:
  explicit OutputFile(std::string given);
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  bool ToStdout() const { return given_ == "-"; }
  // What the library writes.
  const std::string& Path() const { return path_; }
  // For messages: the path, or "standard output".
  std::string Name() const { return ToStdout() ? "standard output" : given_; }
  // Empty when the temporary folder for "-" could be made.
  const std::string& Problem() const { return problem_; }
  // Sends the temporary file's bytes to standard output (nothing for a file).
  void CopyToStdout() const;

 private:
  std::string given_;
  std::string path_;
  std::string folder_;
  std::string problem_;
};

}  // namespace korvane::cli
