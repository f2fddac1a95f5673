#pragma once

#include "core/event_sink.hpp"
#include "core/folders.hpp"
#include "core/link_opener.hpp"
#include "core/settings.hpp"

namespace torva {

// What every handler is handed besides its page arguments: identity and addresses, the folder
// rules, the event channel to the page and the link opener.
struct AppContext {
    AppContext(Settings settings_in, EventSink& events_in, LinkOpener& opener_in)
        : settings(std::move(settings_in)),
          folders(settings),
          events(events_in),
          opener(opener_in) {}

    Settings settings;
    Folders folders;
    EventSink& events;
    LinkOpener& opener;
};

}  // namespace torva
