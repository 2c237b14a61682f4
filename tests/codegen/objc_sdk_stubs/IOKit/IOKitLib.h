// Stand-in for the parts of IOKitLib the generated Objective-C sample uses.
#pragma once

#include <stdint.h>

typedef int kern_return_t;
typedef kern_return_t IOReturn;
typedef uint32_t IOOptionBits;
typedef unsigned int mach_port_t;
typedef mach_port_t io_object_t;
typedef io_object_t io_service_t;

#define IO_OBJECT_NULL ((io_object_t)0)
#define kIOReturnSuccess 0

extern const mach_port_t kIOMainPortDefault;
io_service_t IOServiceGetMatchingService(mach_port_t mainPort, CFDictionaryRef matching);
kern_return_t IOObjectRelease(io_object_t object);
