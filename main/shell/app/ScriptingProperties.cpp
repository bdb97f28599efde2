/*
 * Translates between four-character script codes and the store's state. Nothing is cached: reads
 * ask the store each time, and writes go through its own methods.
 */
#include "main/shell/app/ScriptingProperties.h"

#include "main/core/QuorvelStore.h"

namespace quorvel::shell {

std::optional<std::uint32_t> codeFromText(std::string_view text) {
    // Accepts one to four printable ASCII characters, 0x20 to 0x7e.
    if (text.empty() || text.size() > 4) return std::nullopt;
    for (char c : text) {
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7e) return std::nullopt;
    }
    return fourChar(text);
}

// Takes the bytes from the highest down and drops trailing blanks: 0x6f6e2020 becomes "on"
// followed by two blanks, then "on".
std::string textOfCode(std::uint32_t code) {
    std::string text;
    for (int shift = 24; shift >= 0; shift -= 8) text.push_back(static_cast<char>((code >> shift) & 0xff));
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

std::uint32_t ScriptingProperties::filterStatus() const {
    // Reads give only on or off; the remember codes exist for writing.
    return store_.isFilteringEnabled ? scriptCode::on : scriptCode::off;
}

void ScriptingProperties::setFilterStatus(std::uint32_t code) {
    switch (code) {
        // The last argument is what separates the remember codes from the plain ones.
        case scriptCode::on: store_.setFilteringEnabled(true, true, false); break;
        case scriptCode::onRemember: store_.setFilteringEnabled(true, true, true); break;
        case scriptCode::off: store_.setFilteringEnabled(false, true, false); break;
        case scriptCode::offRemember: store_.setFilteringEnabled(false, true, true); break;
        default: break;
    }
}

std::string ScriptingProperties::profile() const { return store_.activeProfile().name; }

void ScriptingProperties::setProfile(const std::string& name) { store_.selectProfileByName(name); }

std::uint32_t ScriptingProperties::profileType() const {
    switch (store_.settings.profileSwitchMode) {
        case ProfileSwitchMode::none: return scriptCode::none;
        case ProfileSwitchMode::automatic: return scriptCode::automatic;
        case ProfileSwitchMode::manual: return scriptCode::manual;
    }
    // Reached only if the stored mode is none of the three enumerators.
    return scriptCode::none;
}

void ScriptingProperties::setProfileType(std::uint32_t code) {
    std::optional<ProfileSwitchMode> mode;
    if (code == scriptCode::none) mode = ProfileSwitchMode::none;
    if (code == scriptCode::automatic) mode = ProfileSwitchMode::automatic;
    if (code == scriptCode::manual) mode = ProfileSwitchMode::manual;
    // An unknown code returns before updateSettings, so the settings are not touched.
    if (!mode) return;
    store_.updateSettings([&](AppSettings& settings) { settings.profileSwitchMode = *mode; });
}

}  // namespace quorvel::shell
