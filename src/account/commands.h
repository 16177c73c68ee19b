// Binds the account's and the telemetry's command bodies.
#pragma once
namespace tw {
void register_account_commands();
}
