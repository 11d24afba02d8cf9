#pragma once

#include <kadu_json/json_writer.hpp>
#include <kadu_profile/exchange_roles.hpp>

namespace kadu_tool {

// Writes the five role fields of `cycles` ("send", "receive",
// "simultaneous", "partner_busy", "idle") into the object `json` is in: the
// one spelling of an exchange window's roles in every JSON kadu writes.
void write_role_fields(kadu_json::JsonWriter& json, const kadu_profile::ExchangeRoleCycles& cycles);

}  // namespace kadu_tool
