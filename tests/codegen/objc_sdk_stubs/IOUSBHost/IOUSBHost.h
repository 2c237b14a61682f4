// Stand-in for the parts of IOUSBHost the generated Objective-C sample uses.
#pragma once

typedef struct {
  uint8_t bmRequestType;
  uint8_t bRequest;
  uint16_t wValue;
  uint16_t wIndex;
  uint16_t wLength;
} IOUSBDeviceRequest;

typedef enum { IOUSBHostObjectInitOptionsNone = 0 } IOUSBHostObjectInitOptions;

@class IOUSBHostPipe;

@interface IOUSBHostObject : NSObject
- (instancetype)initWithIOService:(io_service_t)ioService
                          options:(IOUSBHostObjectInitOptions)options
                            queue:(id)queue
                            error:(NSError **)error
                  interestHandler:(id)interestHandler;
- (void)destroy;
- (BOOL)sendDeviceRequest:(IOUSBDeviceRequest)request
                     data:(NSMutableData *)data
         bytesTransferred:(NSUInteger *)bytesTransferred
        completionTimeout:(NSTimeInterval)completionTimeout
                    error:(NSError **)error;
@end

@interface IOUSBHostDevice : IOUSBHostObject
+ (CFMutableDictionaryRef)createMatchingDictionaryWithVendorID:(NSNumber *)vendorID
                                                     productID:(NSNumber *)productID
                                                     bcdDevice:(NSNumber *)bcdDevice
                                                   deviceClass:(NSNumber *)deviceClass
                                                deviceSubclass:(NSNumber *)deviceSubclass
                                                deviceProtocol:(NSNumber *)deviceProtocol
                                                         speed:(NSNumber *)speed
                                                productIDArray:(NSArray *)productIDArray;
@end

@interface IOUSBHostInterface : IOUSBHostObject
+ (CFMutableDictionaryRef)createMatchingDictionaryWithVendorID:(NSNumber *)vendorID
                                                     productID:(NSNumber *)productID
                                                     bcdDevice:(NSNumber *)bcdDevice
                                               interfaceNumber:(NSNumber *)interfaceNumber
                                            configurationValue:(NSNumber *)configurationValue
                                                interfaceClass:(NSNumber *)interfaceClass
                                             interfaceSubclass:(NSNumber *)interfaceSubclass
                                             interfaceProtocol:(NSNumber *)interfaceProtocol
                                                         speed:(NSNumber *)speed
                                                productIDArray:(NSArray *)productIDArray;
- (IOUSBHostPipe *)copyPipeWithAddress:(NSUInteger)address error:(NSError **)error;
@end

@interface IOUSBHostPipe : IOUSBHostObject
- (BOOL)sendIORequestWithData:(NSMutableData *)data
             bytesTransferred:(NSUInteger *)bytesTransferred
            completionTimeout:(NSTimeInterval)completionTimeout
                        error:(NSError **)error;
@end
