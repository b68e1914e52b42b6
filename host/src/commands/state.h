#pragma once
// The page's state document, stored unparsed as state.json in the data folder.
#include <string>
#include <string_view>

#include "core/result.h"

namespace mirelo {

struct App;

// The text of state.json, or null when there is none. Fails with the system's text, or when the
// file is not valid UTF-8.
Result<Json> load_state(App& app);
// Writes `json` byte for byte to state.json.tmp, flushes it to disk and renames it over
// state.json; null. A failing step fails with the system's text and leaves state.json as it was.
Result<Json> save_state(App& app, std::string_view json);
// Whether `text` is one well-formed JSON object (surrounding white space allowed).
bool is_json_object(std::string_view text);

inline constexpr const char* kStateNotUtf8 = "stream did not contain valid UTF-8";
inline constexpr const char* kStateNotObject = "El estado no es un objeto JSON válido";

}  // namespace mirelo
