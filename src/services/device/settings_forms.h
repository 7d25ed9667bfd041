#pragma once

#include "utils/http/form_encoding.h"

#include <nlohmann/json.hpp>

#include <optional>

// The web forms of the device settings tab and the Wi-Fi form, mapped to the
// keys the logger takes over Bluetooth. Over Wi-Fi the forms are posted as is.

// The settings form as "config_set" keys: the nine switches always, the four
// numbers only when their text parses as a whole number, the orientation
// always (3 flat, 2 vertical), the name only when given.
nlohmann::ordered_json configSetFields(const FormFields &form);

// The Wi-Fi form as "wifi_set" keys: each takes the form's field, else its
// Bluetooth spelling; empty values are left out.
nlohmann::ordered_json wifiSetFields(const FormFields &form);

// The first field whose name or text (a list's texts included) holds a control
// character: the logger would store a line break as it came, and write it out
// as a line of its configuration text. None when every field is fit to send.
std::optional<QString> fieldWithControlCharacter(const FormFields &form);
