#include "pollwick/codegen/dext_user_client_contract.hpp"

#include <algorithm>

namespace pollwick {

namespace dext_contract_detail {

struct SelectorRow {
  DextUserClientContract::Selector selector;
  std::string_view headerName;
  int scalarInputs;
  bool structInput;
  bool structOutput;
  bool async;
};

using DextSelector = DextUserClientContract::Selector;

// In raw-value order, so a selector's row is at its raw value.
constexpr std::array<SelectorRow, DextUserClientContract::selectorCount> selectorRows{{
    {DextSelector::getDescriptors, "GetDescriptors", 0, false, true, false},
    {DextSelector::listPipes, "ListPipes", 0, false, true, false},
    {DextSelector::read, "Read", 3, false, false, true},
    {DextSelector::write, "Write", 3, true, false, true},
    {DextSelector::abort, "Abort", 1, false, false, false},
    {DextSelector::close, "Close", 0, false, false, false},
    {DextSelector::fetchReadData, "FetchReadData", 0, false, true, false},
    {DextSelector::controlGet, "ControlGet", 6, false, true, false},
}};

constexpr std::array<std::string_view, DextUserClientContract::asyncArgCount> asyncArgNames{
    "Selector", "Status", "ByteCount", "Timestamp", "PipeAddress"};

const SelectorRow& rowOf(DextSelector selector) { return selectorRows[static_cast<std::size_t>(selector)]; }

}  // namespace dext_contract_detail

using dext_contract_detail::asyncArgNames;
using dext_contract_detail::DextSelector;
using dext_contract_detail::rowOf;
using dext_contract_detail::selectorRows;

std::optional<DextSelector> DextUserClientContract::selector(std::uint32_t raw) {
  if (raw >= selectorCount) return std::nullopt;
  return selectorRows[raw].selector;
}

std::array<DextSelector, DextUserClientContract::selectorCount> DextUserClientContract::allSelectors() {
  std::array<DextSelector, selectorCount> out{};
  for (std::size_t i = 0; i < selectorCount; ++i) out[i] = selectorRows[i].selector;
  return out;
}

int DextUserClientContract::scalarInputCount(DextSelector selector) { return rowOf(selector).scalarInputs; }
bool DextUserClientContract::takesStructInput(DextSelector selector) { return rowOf(selector).structInput; }
bool DextUserClientContract::returnsStructOutput(DextSelector selector) { return rowOf(selector).structOutput; }
bool DextUserClientContract::isAsync(DextSelector selector) { return rowOf(selector).async; }
std::string_view DextUserClientContract::headerName(DextSelector selector) { return rowOf(selector).headerName; }

std::optional<DextUserClientContract::AsyncArg> DextUserClientContract::asyncArg(int raw) {
  if (raw < 0 || static_cast<std::size_t>(raw) >= asyncArgCount) return std::nullopt;
  return static_cast<AsyncArg>(raw);
}

std::string_view DextUserClientContract::headerName(AsyncArg arg) {
  return asyncArgNames[static_cast<std::size_t>(arg)];
}

bool DextUserClientContract::isAllowedControlGet(const SetupPacket& setup) {
  const bool deviceToHost = (setup.bmRequestType & 0x80) != 0;
  const bool standard = setup.requestType() == 0;
  const bool recipientOK = setup.recipient() <= 2;
  const bool requestOK = std::find(allowedStandardGetRequests.begin(), allowedStandardGetRequests.end(),
                                   setup.bRequest) != allowedStandardGetRequests.end();
  return deviceToHost && standard && recipientOK && requestOK;
}

}  // namespace pollwick
