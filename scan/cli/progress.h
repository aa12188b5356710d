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

    // What a command keeps drawn on the terminal (a live view's table): a
    // message takes it away, then has it drawn again below the message.
    struct Drawn {
        virtual ~Drawn() = default;
        virtual void erase() = 0;
        virtual void draw() = 0;
    };

    // Replaces the line with `what`, fitted to the terminal's width.
    void show(const std::string &what);
    // Removes the line, if one is shown.
    void clear();
    // A message of its own line: the progress line cleared first, and the
    // line of a live view on the same terminal too.
    void message(const std::string &line);
    // The command shows its progress itself (a log's samples, a live view):
    // no progress line beside it, and messages start at the beginning of the
    // terminal's line. `drawn`, while set, is erased and drawn again around
    // each message.
    void own_progress(Drawn *drawn = nullptr) {
        live_ = true;
        drawn_ = drawn;
    }
    bool shown() const { return shown_; }

  private:
    int fd_;
    bool on_;
    bool shown_ = false;
    bool live_ = false;
    Drawn *drawn_ = nullptr;
};

} // namespace kscan
