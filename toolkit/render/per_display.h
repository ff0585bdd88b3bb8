// SPDX-License-Identifier: MIT
// State a module keeps on the server for each display (the atlas's pages,
// the insides' strips): made on first use and dropped when the display is
// closed, through Xlib's close hook on an extension number of its own.
// Without word of the closing, a later connection at the same address
// would find the old one's pixmaps.
#pragma once

#include <X11/Xlib.h>

#include <mutex>
#include <vector>

// For XESetCloseDisplay, of Xlib's interface for extensions; it defines
// min and max as macros.
#include <X11/Xlibint.h>
#undef min
#undef max

// Whether the display's default visual is TrueColor of depth 24 or more
// with 32 bits a pixel: pixels the program works out word for word.
bool has_word_pixels(Display* display);

// `State` has a `Display* display` and a `release(State&)` found beside
// it that frees what it holds on the server. The registry is the
// process's; a display's state lives until the display closes.
template <class State>
class PerDisplay {
public:
    // The display's state, made with `make(display)` the first time; null
    // when Xlib gives no extension number for the hook.
    template <class Make>
    static State* of(Display* display, Make&& make) {
        std::lock_guard<std::mutex> lock(mutex());
        for (State* s : states()) {
            if (s->display == display) return s;
        }
        XExtCodes* codes = XAddExtension(display);
        if (codes == nullptr) return nullptr;
        XESetCloseDisplay(display, codes->extension, &closed);
        State* s = make(display);
        states().push_back(s);
        return s;
    }
    // Calls `look(const State&)` on the display's state, if it has one.
    template <class Look>
    static void visit(Display* display, Look&& look) {
        std::lock_guard<std::mutex> lock(mutex());
        for (const State* s : states()) {
            if (s->display == display) look(*s);
        }
    }

private:
    // Never destroyed: a display may be closed from another static's
    // destructor at exit, after these would have gone.
    static std::mutex& mutex() {
        static auto* m = new std::mutex;
        return *m;
    }
    static std::vector<State*>& states() {
        static auto* all = new std::vector<State*>;
        return *all;
    }
    static int closed(Display* display, XExtCodes*) {
        std::lock_guard<std::mutex> lock(mutex());
        std::vector<State*>& all = states();
        for (auto it = all.begin(); it != all.end(); ++it) {
            if ((*it)->display != display) continue;
            release(**it);  // Xlib frees no pixmap or GC of ours with the display
            delete *it;
            all.erase(it);
            break;
        }
        return 0;
    }
};
