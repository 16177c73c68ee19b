// Binds every built feature's command bodies. Each feature adds one line to feature_bodies.cpp.
#pragma once
namespace tw {
void register_features();
}
