/*
 * Converts the whole application state to JSON text and back. encode and decode must agree on the
 * key names and on which keys may be absent. Records convert themselves through their own toJson
 * and fromJson, while the helpers here handle the lists and the day history.
 */
#include "main/core/PersistedState.h"

#include "main/core/RecordCoding.h"

namespace quorvel {

namespace {

template <typename Record>
std::vector<Record> asRecords(const json::Json& value, std::string_view what) {
    std::vector<Record> records;
    // asArray refuses anything but an array before the loop runs; iterating an nlohmann object
    // would walk its values instead.
    records.reserve(json::asArray(value, what).size());
    for (const json::Json& element : value) records.push_back(Record::fromJson(element));
    return records;
}

template <typename Record>
json::Json fromRecords(const std::vector<Record>& records) {
    // Starts as an explicit array because a default Json is null, and an empty list must be
    // written as [] for asRecords to accept it.
    json::Json array = json::Json::array();
    for (const Record& record : records) array.push_back(record.toJson());
    return array;
}

std::map<std::string, std::int64_t> asHistory(const json::Json& value, std::string_view what) {
    std::map<std::string, std::int64_t> history;
    for (const auto& [day, bytes] : json::asObject(value, what).items()) history[day] = json::asCount(bytes, what);
    return history;
}

}  // namespace

std::string PersistedState::encode() const {
    json::Json o = json::Json::object();
    o["settings"] = settings.toJson();
    o["profiles"] = fromRecords(profiles);
    o["apps"] = fromRecords(apps);
    o["schedules"] = fromRecords(schedules);
    o["lastFilteringEnabled"] = lastFilteringEnabled;
    if (dailyHistory) {
        json::Json history = json::Json::object();
        for (const auto& [day, bytes] : *dailyHistory) history[day] = json::fromCount(bytes);
        o["dailyHistory"] = std::move(history);
    }
    // Presence is tested, not the amount, so a total of 0 is still written and is not confused
    // with none.
    if (blockedAttemptsTotal) o["blockedAttemptsTotal"] = json::fromCount(*blockedAttemptsTotal);
    return json::dump(o);
}

PersistedState PersistedState::decode(std::string_view text) {
    using namespace json;
    try {
        const Json object = parse(text);
        // Called for its check alone: valid JSON such as [] is refused here, before any key is
        // looked up.
        asObject(object, "state");
        PersistedState state;
        state.settings = AppSettings::fromJson(require(object, "settings"));
        state.profiles = required(object, "profiles", asRecords<TrafficProfile>);
        state.apps = required(object, "apps", asRecords<AppEntry>);
        state.schedules = required(object, "schedules", asRecords<ScheduledActivation>);
        state.lastFilteringEnabled = required(object, "lastFilteringEnabled", asBool);
        state.dailyHistory = optional(object, "dailyHistory", asHistory);
        state.blockedAttemptsTotal = optional(object, "blockedAttemptsTotal", asCount);
        return state;
    } catch (const nlohmann::json::exception& e) {
        // The strict readers check types first, so this is a safety net, not an expected path.
        throw DecodeError(e.what());
    }
}

}  // namespace quorvel
