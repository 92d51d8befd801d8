#pragma once
// The voltages that modules agree on: 10 V is a high gate, a lit LED and the
// top of the unipolar CV range; a gate, trigger or switch input reads as high
// from 2 V up.

namespace QuorvaneModules {

inline constexpr float kHighVolts = 10.0f;
inline constexpr float kGateThresholdVolts = 2.0f;

// Whether a gate, trigger or switch value is high; a value that is not a
// number is low.
constexpr bool IsGateHigh(float volts) {
  return volts >= kGateThresholdVolts;
}

// The value of a gate output or LED: 10 V when on, else 0 V.
constexpr float GateVolts(bool on) {
  return on ? kHighVolts : 0.0f;
}

}  // namespace QuorvaneModules
