// SPDX-License-Identifier: MIT
// progress.h - what is under way, on standard error while it is a terminal:
// one line redrawn in place, cleared before any other message and at the
// end, so that nothing is glued onto it; nothing at all to a pipe or file,
// or with --quiet.
#pragma once

#include <string>

namespace kscan {

class Progress {
  public:
    // `fd` is standard error; `enabled` false for --quiet.
    Progress(int fd, bool enabled);
    ~Progress() { clear(); }
    Progress(const Progress &) = delete;
    Progress &operator=(const Progress &) = delete;

    // Replaces the line with `what`, fitted to the terminal's width.
    void show(const std::string &what);
    // Removes the line, if one is shown.
    void clear();
    // A message of its own line: the progress line cleared first, and the
    // line of a live view on the same terminal too.
    void message(const std::string &line);
    // The command shows its progress itself (a log's samples, a live view
    // redrawing its line): no progress line beside it, and messages start at
    // the beginning of the terminal's line, which a live view may hold.
    void own_progress() { live_ = true; }
    bool shown() const { return shown_; }

  private:
    int fd_;
    bool on_;
    bool shown_ = false;
    bool live_ = false;
};

} // namespace kscan
