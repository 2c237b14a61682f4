// What the discovery sessions ask about a device, from its record alone,
// until the profile library (which reads the cached configuration
// descriptors for the endpoints) and the payload rules (with the user's
// marks) join the Lab: the interfaces as the record lists them, without
// endpoints, and whether the device's names look biometric.

#include <utility>

#include "pollwick/app_lab/lab.hpp"

namespace pollwick {

void Lab::interfaceDefinitions(const USBDevice& device, std::function<void(std::vector<InterfaceDefinition>)> done) {
  std::vector<InterfaceDefinition> definitions;
  for (const USBInterfaceInfo& interface : device.interfaces) {
    InterfaceDefinition d;
    d.number = interface.number.optionalValue().value_or(0);
    d.alternateSetting = interface.alternateSetting.optionalValue().value_or(0);
    d.interfaceClass = interface.interfaceClass.optionalValue().value_or(0);
    d.interfaceSubClass = interface.interfaceSubClass.optionalValue().value_or(0);
    d.interfaceProtocol = interface.interfaceProtocol.optionalValue().value_or(0);
    d.purpose = interface.name.optionalValue().value_or("");
    definitions.push_back(std::move(d));
  }
  done(std::move(definitions));
}

bool Lab::isBiometric(const USBDevice& device) const { return device.looksBiometric(); }

}  // namespace pollwick
