// The account's token at rest and the identity of this computer. The token lives in config.json
// (`license_token`) sealed with a key of this user's that lies beside it in the private application
// data folder (account.key, 0600), so a copied config.json carries no usable token.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace tw::account {

// The token of the signed-in account, or the empty text when none is stored or the stored one
// cannot be opened (another user's or computer's configuration, a lost key). A token stored as
// plain text by an older build is given as it is. Every account-backed request reads it here,
// when it builds the request.
std::string read_auth_token();

// The same from the configuration as the program last read or wrote it (config::kept_config),
// opened once for each new record: for the usage flushes, which come often.
std::string kept_auth_token();

// The sealed form of a token for config.json; fails when the key cannot be made or read.
std::expected<std::string, std::string> seal_token(std::string_view token);
// The token of a stored value: the sealed form opened, a plain value as it is; none when a sealed
// value cannot be opened.
std::optional<std::string> open_token(std::string_view stored);
// Whether a stored value is in the sealed form.
bool is_sealed(std::string_view stored);

// At start: a token that config.json holds in plain text is sealed in place.
void seal_plain_stored_token();

// The identifier of this computer sent as "hwid" (a keyed hash of the system's machine id, read
// once a run; the same in every run), and its short description sent as "pc_info" on sign-in.
std::string computer_id();
std::string computer_description();

}  // namespace tw::account
