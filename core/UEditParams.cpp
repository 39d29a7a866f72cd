/*
 * Builds and parses the scope and key strings under which slider values sit in an edit state, and
 * converts between those values and changes. ParamKey joins a scope and a name into the key that
 * KeyNum reads, while ParamValueChange writes a default as a delete, so an absent key reads as the
 * row's default. Nothing here keeps state between calls.
 */
#include "core/UEditParams.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "core/UNumText.h"

namespace orvid {

std::string ScopeForTab(TDevelopTab tab, std::string_view target) {
  if (TabIsWholePhotoOnly(tab) || target.empty()) return std::string(kGlobalScope);
  return std::string(target);
}

std::string MaskScope(std::int32_t id) { return std::string("m").append(std::to_string(id)); }

bool TryParseMaskScope(std::string_view scope, std::int32_t& id) {
  id = 0;
  if (scope.size() < 2 || scope[0] != 'm') return false;
  const std::string_view digits = scope.substr(1);
  // Decimal digits only: no sign, blanks or hexadecimal.
  for (char c : digits)
    if (c < '0' || c > '9') return false;
  const std::optional<std::int64_t> v = ParseDecimalInt(digits);
  // The 64-bit result is checked before it is narrowed, so "m2147483648" is refused and id stays
  // 0.
  if (!v || *v > std::numeric_limits<std::int32_t>::max()) return false;
  id = static_cast<std::int32_t>(*v);
  return true;
}

std::string ParamKey(std::string_view scope, std::string_view name) {
  std::string key;
  key.reserve(scope.size() + 1 + name.size());
  key.append(scope).append(".").append(name);
  return key;
}

std::string ParamLabelKey(std::string_view name) { return "develop.param." + std::string(name); }

std::string_view ParamUnit(std::string_view name) { return name == "angle" ? "\u00B0" : std::string_view(); }

TEditChange ParamValueChange(std::string key, double value, double defaultValue) {
  // A NaN fails this comparison and passes on as a number, which TEditState::Apply then skips.
  if (std::fabs(value - defaultValue) <= kEditNumberTolerance) return TEditChange::Delete(std::move(key));
  return TEditChange::Number(std::move(key), value);
}

const TEditParamDef* FindEditParam(std::string_view name) {
  for (const auto& array : kEditParamArrays)
    for (const TEditParamDef& def : array)
      if (def.Name == name) return &def;
  return nullptr;
}

const TEditKeyDef& KeyRow(std::string_view name) {
  const TEditKeyDef* row = FindEditKey(name);
  if (row == nullptr) throw std::logic_error("no edit key row for " + std::string(name));
  return *row;
}

double KeyNum(const IEditState& state, std::string_view scope, const TEditKeyDef& row) {
  if (!state) return row.Default;
  // Stored numbers are not checked against a range when applied or loaded, so the clamp happens on
  // reading: in a range of 0 to 100, a stored 140 reads as 100.
  return std::clamp(state->Num(ParamKey(scope, row.Name), row.Default), row.Min, row.Max);
}

double KeyNum(const IEditState& state, std::string_view scope, std::string_view name) {
  return KeyNum(state, scope, KeyRow(name));
}

}  // namespace orvid
