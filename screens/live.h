// Following a file that another program commits to: the watch, the header's words, and
// the rows that changed since the state drawn before, marked for a while.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "model/window.h"
#include "vorn/vorn.h"

class LiveFollow {
  public:
    using SteadyTime = std::chrono::steady_clock::time_point;
    using WallTime = std::chrono::system_clock::time_point;

    // How long a changed row stays marked.
    static constexpr std::chrono::seconds kMarkFor{3};
    // How often the screen looks between keys while following.
    static constexpr std::chrono::milliseconds kTick{40};

    explicit LiveFollow(vorn::DB& db);

    bool following() const { return following_; }
    void setFollowing(bool on) { following_ = on; }

    // What the watch saw since the last look; force looks at once (Ctrl-R).
    vorn::LiveWatch::Seen look(SteadyTime now, bool force);
    // "(live · tx N · 2 s ago)", or "(live · tx N · paused)" while not following.
    std::string header(uint64_t txid, WallTime now) const;

    // The rows just drawn, of state txid; full when they filled the tree area. Rows that
    // differ from those drawn of the state before are marked from now on.
    void rowsDrawn(const std::vector<TreeRow>& rows, uint64_t txid, bool full, SteadyTime now);
    bool marked(const Path& p, SteadyTime now) const;
    // Whether a mark is still showing (the screen is drawn again when it runs out).
    bool marksShowing(SteadyTime now) const;

  private:
    struct Seen {
        bool bucket;
        bool expanded;
        std::string val;
        size_t valSize;
        bool operator==(const Seen&) const = default;
    };
    std::unique_ptr<vorn::LiveWatch> watch_;
    bool following_ = true;
    uint64_t drawnTx_ = 0;
    bool drawnFull_ = false;
    std::map<Path, Seen> drawn_;
    std::map<Path, SteadyTime> marks_;
};
