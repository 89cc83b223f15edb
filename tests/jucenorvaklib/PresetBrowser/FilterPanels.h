// The filter lists of the browser panel as plain models, for the browser
// controller's tests and benchmarks.
#pragma once

#include "PresetBrowser/BrowserPanels.h"
#include "PresetBrowser/PresetBrowserController.h"

namespace Norvak::test {

// The filter lists of the browser panel, named and keyed as the panel makes them.
struct FilterPanels {
    using List = JuceNorvakLib::FilterListModel;

    List packs{"Packs Filter", List::Kind::Packs, "Packs", "pack", false};
    List types{"Types Filter", List::Kind::Plain, "Types", "type"};
    List characteristics{"Characteristics Filter", List::Kind::Characteristics, "Characteristics", "characteristic_key"};
    List variations{"Variations Filter", List::Kind::Plain, "Variations", "instrument_variation_key_id"};
    List synthVariations{"VariationsBottom Filter", List::Kind::Plain, "Variations", "instrument_variation_key_id"};
    List playlists{"Playlists Filter", List::Kind::Playlists, "Playlists", "idx"};

    // Gives the lists to `c` and fills the result list.
    void AttachTo(JuceNorvakLib::PresetBrowserController& c)
    {
        c.SetPanels(&packs, &types, &characteristics, &variations, &synthVariations);
        c.SetPlaylistsPanel(&playlists);
        c.RefreshResultList();
    }
};

} // namespace Norvak::test
