// The iPadOS driver-extension client: a Swift file for an app that embeds
// PollwickUSBDriver. It opens the extension's user client for the profiled
// device, checks the protocol version, offers every command as a function and
// writes only when the app's approval closure says the command gate allowed
// that exact write. The contract's values are written into the file.

#include <string>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "pollwick/codegen/dext_user_client_contract.hpp"
#include "pollwick/codegen/sdk_generator.hpp"
#include "emitter_text.hpp"

namespace pollwick {

namespace driverkit_client_detail {

using Contract = DextUserClientContract;
using emitter_text::add;
using emitter_text::append;
using emitter_text::camelFunctionName;
using emitter_text::fill;
using emitter_text::hex2;
using emitter_text::hex4;

constexpr std::string_view mainBlock = R"text(
    // iPadOS client for the Pollwick DriverKit extension ("{service}"), protocol version {version}.
    //
    // The protocol is defined in {header}. The selector numbers,
    // the Write flag, the struct layouts and the AsyncCompletion arguments below are copied from it;
    // the calls are simplified to blocking calls that each have a timeout.
    //
    // REQUIRES — none of this is optional:
    // - The extension embedded in this app, with an Info.plist personality for this device
    //   (idVendor {vid}, idProduct {pid}, its configuration value and interface number).
    //   The extension compiles but has not been run on hardware yet.
    // - Apple's DriverKit entitlements for the extension, including
    //   com.apple.developer.driverkit.transport.usb for vendor ID {vid} (granted per vendor ID).
    // - The app entitlements com.apple.developer.driverkit.communicates-with-drivers and
    //   com.apple.developer.driverkit.userclient-access.
    // - An iPad with an M-series chip, with the driver turned on in
    //   Settings › Privacy & Security › Drivers; not the Simulator.
    // - "#include <IOKit/IOKitLib.h>" in the target's bridging header, and IOKit.framework linked.
    // - run(_:commandGate:) called from a background thread: each call blocks until the driver
    //   answers or its timeout passes.
    //
    // WRITES NEED COMMANDGATE APPROVAL: the extension refuses every Write without
    // kPollwickWriteFlagGateApproved. The app may set it only after Pollwick's command gate
    // (CommandGate.evaluate(_:profile:device:) in PollwickProfiles) approved the exact command being
    // written. This sample sets it only when the commandGate closure passed to run returns true.
    // Never make that closure return true unconditionally.
    //
    // The extension's own limits: one client at a time; no host-to-device control requests; only
    // Abort and Close while a Write is in flight; payloads of 1–{maxPayload} bytes (interrupt OUT:
    // at most wMaxPacketSize); timeouts of 1 ms–{maxSeconds} s; bulk and interrupt pipes only.

    #if os(iOS) && !targetEnvironment(simulator)

    import Foundation

    let vendorID = {vid}
    let productID = {pid}
    let minimumCommandIntervalMs = {interval}

    // MARK: Protocol ({header})

    enum DriverProtocol {
        static let version: UInt32 = {version}   // kPollwickDriverProtocolVersion
        static let serviceName = "{service}"   // kPollwickDriverServiceName
        enum Selector: UInt32 {   // kPollwickSelector...
            case {selectors}
        }
        /// kPollwickWriteFlagGateApproved. Set ONLY after CommandGate approved the command being written.
        static let writeFlagGateApproved: UInt64 = {flag}
        static let maxPayloadLength = {maxPayload}   // kPollwickMaxPayloadLength
        static let maxReadLength = {maxRead}   // kPollwickMaxReadLength
        static let maxTimeoutMs: UInt32 = {maxTimeout}   // kPollwickMaxTimeoutMs
        static let allPipes: UInt64 = {allPipes}   // kPollwickAllPipes
        enum AsyncArg: Int {   // kPollwickAsyncArg...
            case {asyncArgs}
        }
        static let descriptorHeaderSize = {headerSize}   // kPollwickDescriptorHeaderSize
        static let pipeInfoSize = {pipeInfoSize}   // kPollwickPipeInfoSize
        /// More than an interface can have: 15 IN and 15 OUT endpoints.
        static let maxPipes = {maxPipes}
        /// GET_STATUS, GET_DESCRIPTOR, GET_CONFIGURATION, GET_INTERFACE.
        static let allowedStandardGets: Set<UInt8> = [{gets}]
    }

    struct DriverClientError: Error, CustomStringConvertible { let description: String }

    // MARK: Values and status

    /// An IOReturn of IOKit/IOReturn.h (Swift does not import those macros).
    func ioReturn(_ code: UInt32) -> IOReturn { IOReturn(bitPattern: 0xE000_0000 | code) }

    let knownStatuses: [IOReturn: String] = [
        0: "kIOReturnSuccess",
        ioReturn(0x2BC): "kIOReturnError",
        ioReturn(0x2BD): "kIOReturnNoMemory",
        ioReturn(0x2BE): "kIOReturnNoResources",
        ioReturn(0x2C0): "kIOReturnNoDevice",
        ioReturn(0x2C1): "kIOReturnNotPrivileged",
        ioReturn(0x2C2): "kIOReturnBadArgument",
        ioReturn(0x2C5): "kIOReturnExclusiveAccess",
        ioReturn(0x2C7): "kIOReturnUnsupported",
        ioReturn(0x2CD): "kIOReturnNotOpen",
        ioReturn(0x2D5): "kIOReturnBusy",
        ioReturn(0x2D6): "kIOReturnTimeout",
        ioReturn(0x2D8): "kIOReturnNotReady",
        ioReturn(0x2DB): "kIOReturnNoSpace",
        ioReturn(0x2E2): "kIOReturnNotPermitted",
        ioReturn(0x2EB): "kIOReturnAborted",
        ioReturn(0x2ED): "kIOReturnNotResponding",
        ioReturn(0x2F0): "kIOReturnNotFound",
    ]

    /// The status's name and hex form, or the hex form alone.
    func describe(_ status: IOReturn) -> String {
        let code = String(format: "0x%08X", UInt32(bitPattern: status))
        guard let name = knownStatuses[status] else { return code }
        return "\(name) (\(code))"
    }

    /// What the extension's refusals mean (empty for other statuses).
    func hint(_ status: IOReturn) -> String {
        switch status {
        case ioReturn(0x2E2): return " The extension refuses a Write without the CommandGate approval flag."
        case ioReturn(0x2D5): return " A Write is still in flight; only Abort and Close are accepted until it completes."
        case ioReturn(0x2CD): return " The connection was closed."
        case ioReturn(0x2C5): return " Another client has the driver open; the extension allows one at a time."
        case ioReturn(0x2DB): return " The payload is longer than the extension accepts ({maxPayload} bytes, or wMaxPacketSize on interrupt OUT)."
        case ioReturn(0x2C7): return " The pipe isn't a bulk or interrupt pipe of this interface."
        case ioReturn(0x2D8): return " There is no completed Read to fetch."
        default: return ""
        }
    }

    func hex(_ byte: UInt8) -> String { String(format: "0x%02X", byte) }

    /// The GetDescriptors reply: PollwickDescriptorHeader, then the two descriptors.
    struct Descriptors {
        let version: UInt32
        let interfaceNumber: UInt8
        let alternateSetting: UInt8
        let configurationValue: UInt8
        let device: [UInt8]
        let configuration: [UInt8]
    }

    /// One PollwickPipeInfo record.
    struct Pipe {
        let address: UInt8
        let transferType: UInt8   // 0 control, 1 isochronous, 2 bulk, 3 interrupt
        let interval: UInt8
        let opened: Bool
        let maxPacketSize: UInt16
    }

    /// A write waiting for the app's approval: the commandGate closure sees exactly this.
    struct PendingWrite {
        let function: String
        let commandID: String
        let endpoint: UInt8
        let payload: [UInt8]
    }

    /// The completion of one Read or Write.
    final class AsyncResult {
        let semaphore = DispatchSemaphore(value: 0)
        var status: IOReturn = 0
        var byteCount: UInt64 = 0
        var timestamp: UInt64 = 0
    }

    final class ResultBox<T> {
        var value: T?
    }

    /// An integer property (idVendor, idProduct) of the service or one of its parents.
    func numberProperty(_ service: io_service_t, _ key: String) -> Int? {
        let options = IOOptionBits(kIORegistryIterateRecursively | kIORegistryIterateParents)
        let value = IORegistryEntrySearchCFProperty(service, kIOServicePlane, key as CFString, kCFAllocatorDefault, options)
        return (value as? NSNumber)?.intValue
    }

    /// Completion of Read and Write: records status, byte count and timestamp and wakes the caller.
    let driverCompletion: IOAsyncCallback = { refcon, _, args, count in
        guard let refcon = refcon else { return }
        let result = Unmanaged<AsyncResult>.fromOpaque(refcon).takeRetainedValue()
        func argument(_ arg: DriverProtocol.AsyncArg) -> UInt64 {
            guard let args = args, arg.rawValue < Int(count) else { return 0 }
            return UInt64(UInt(bitPattern: args[arg.rawValue]))
        }
        result.status = IOReturn(truncatingIfNeeded: argument(.status))
        result.byteCount = argument(.byteCount)
        result.timestamp = argument(.timestamp)
        result.semaphore.signal()
    }

    // MARK: Connection

    final class DriverConnection {
        private let commandGate: (PendingWrite) -> Bool
        private var connection: io_connect_t = IO_OBJECT_NULL
        private var notificationPort: IONotificationPortRef?
        private let ioQueue = DispatchQueue(label: "PollwickDriverClient.io")
        private let completionQueue = DispatchQueue(label: "PollwickDriverClient.completions")
        private let callTimeout: TimeInterval = 5

        /// commandGate receives every write and returns whether Pollwick's CommandGate allowed exactly that write.
        init(commandGate: @escaping (PendingWrite) -> Bool) {
            self.commandGate = commandGate
        }

        deinit { close() }

        var isOpen: Bool { connection != IO_OBJECT_NULL }

        func open() throws {
            if isOpen { return }
            connection = try perform("Open", timeout: callTimeout) { () throws -> io_connect_t in
                var iterator: io_iterator_t = IO_OBJECT_NULL
                let result = IOServiceGetMatchingServices(kIOMainPortDefault, IOServiceNameMatching(DriverProtocol.serviceName), &iterator)
                guard result == 0 else {
                    throw DriverClientError(description: "IOServiceGetMatchingServices failed: \(describe(result))")
                }
                defer { IOObjectRelease(iterator) }
                var count = 0
                while true {
                    let service = IOIteratorNext(iterator)
                    if service == IO_OBJECT_NULL { break }
                    defer { IOObjectRelease(service) }
                    count += 1
                    guard numberProperty(service, "idVendor") == vendorID, numberProperty(service, "idProduct") == productID else {
                        continue
                    }
                    var handle: io_connect_t = IO_OBJECT_NULL
                    let status = IOServiceOpen(service, mach_task_self_, 0, &handle)
                    guard status == 0 else {
                        throw DriverClientError(description: "IOServiceOpen failed: \(describe(status)).\(hint(status)) Is the app entitled to use the driver (userclient-access)?")
                    }
                    return handle
                }
                if count == 0 {
                    throw DriverClientError(description: "No Pollwick driver service in the I/O Registry. The driver may be off in Settings › Privacy & Security › Drivers, no matching device may be attached, or its USB entitlement isn't granted; iPadOS doesn't say which.")
                }
                throw DriverClientError(description: "The Pollwick driver runs for \(count) other interface(s), not for this device.")
            }
            do {
                _ = try descriptors()
            } catch {
                close()
                throw error
            }
        }

        func close() {
            guard isOpen else { return }
            _ = try? callStruct(.close, scalars: [], capacity: 0)
            IOServiceClose(connection)
            connection = IO_OBJECT_NULL
            if let port = notificationPort {
                IONotificationPortDestroy(port)
                notificationPort = nil
            }
        }

        func descriptors() throws -> Descriptors {
            let reply = try callStruct(.getDescriptors, scalars: [], capacity: DriverProtocol.maxPayloadLength)
            guard reply.count >= DriverProtocol.descriptorHeaderSize else {
                throw DriverClientError(description: "GetDescriptors: the reply is shorter than PollwickDescriptorHeader.")
            }
            let version = UInt32(reply[0]) | UInt32(reply[1]) << 8 | UInt32(reply[2]) << 16 | UInt32(reply[3]) << 24
            guard version == DriverProtocol.version else {
                throw DriverClientError(description: "The extension speaks protocol version \(version); this code was generated for version \(DriverProtocol.version).")
            }
            let deviceLength = Int(reply[8]) | Int(reply[9]) << 8
            let configurationLength = Int(reply[10]) | Int(reply[11]) << 8
            let start = DriverProtocol.descriptorHeaderSize
            guard start + deviceLength + configurationLength <= reply.count else {
                throw DriverClientError(description: "GetDescriptors: the descriptor lengths don't match the reply.")
            }
            return Descriptors(
                version: version, interfaceNumber: reply[4], alternateSetting: reply[5], configurationValue: reply[6],
                device: Array(reply[start..<start + deviceLength]),
                configuration: Array(reply[start + deviceLength..<start + deviceLength + configurationLength]))
        }

        func pipes() throws -> [Pipe] {
            let reply = try callStruct(.listPipes, scalars: [], capacity: DriverProtocol.pipeInfoSize * DriverProtocol.maxPipes)
            guard reply.count % DriverProtocol.pipeInfoSize == 0 else {
                throw DriverClientError(description: "ListPipes: the reply isn't a list of PollwickPipeInfo.")
            }
            return stride(from: 0, to: reply.count, by: DriverProtocol.pipeInfoSize).map { at in
                Pipe(address: reply[at], transferType: reply[at + 1], interval: reply[at + 2], opened: reply[at + 3] != 0,
                     maxPacketSize: UInt16(reply[at + 4]) | UInt16(reply[at + 5]) << 8)
            }
        }

        func controlGet(bmRequestType: UInt8, bRequest: UInt8, wValue: UInt16, wIndex: UInt16, wLength: Int, timeoutMs: UInt32) throws -> [UInt8] {
            guard bmRequestType & 0x80 != 0, bmRequestType & 0x60 == 0, bmRequestType & 0x1F <= 2,
                  DriverProtocol.allowedStandardGets.contains(bRequest) else {
                throw DriverClientError(description: "Only standard device-to-host GET requests are sent through the extension.")
            }
            guard (1...DriverProtocol.maxPayloadLength).contains(wLength) else {
                throw DriverClientError(description: "wLength must be 1–\(DriverProtocol.maxPayloadLength).")
            }
            try checkTimeout(timeoutMs)
            let scalars = [UInt64(bmRequestType), UInt64(bRequest), UInt64(wValue), UInt64(wIndex), UInt64(wLength), UInt64(timeoutMs)]
            let reply = try callStruct(.controlGet, scalars: scalars, capacity: wLength,
                                       timeout: Double(timeoutMs) / 1000 + callTimeout)
            return Array(reply.prefix(wLength))
        }

        func read(endpoint: UInt8, length: Int, timeoutMs: UInt32) throws -> [UInt8] {
            guard endpoint & 0x80 != 0 else { throw DriverClientError(description: "Reads need an IN endpoint.") }
            guard (1...DriverProtocol.maxReadLength).contains(length) else {
                throw DriverClientError(description: "Read length must be 1–\(DriverProtocol.maxReadLength) bytes.")
            }
            try checkTimeout(timeoutMs)
            let result = try callAsync(.read, scalars: [UInt64(endpoint), UInt64(length), UInt64(timeoutMs)],
                                       payload: [], endpoint: endpoint, timeoutMs: timeoutMs)
            guard result.status == 0 else {
                throw DriverClientError(description: "Read on \(hex(endpoint)) failed: \(describe(result.status)).\(hint(result.status))")
            }
            return try callStruct(.fetchReadData, scalars: [], capacity: DriverProtocol.maxReadLength)
        }

        func write(_ pending: PendingWrite, timeoutMs: UInt32) throws {
            guard pending.endpoint & 0x80 == 0 else { throw DriverClientError(description: "Writes need an OUT endpoint.") }
            guard (1...DriverProtocol.maxPayloadLength).contains(pending.payload.count) else {
                throw DriverClientError(description: "The payload must be 1–\(DriverProtocol.maxPayloadLength) bytes.")
            }
            guard commandGate(pending) else {
                throw DriverClientError(description: "\(pending.function): not sent, CommandGate didn't approve it.")
            }
            try checkTimeout(timeoutMs)
            let scalars = [UInt64(pending.endpoint), UInt64(timeoutMs), DriverProtocol.writeFlagGateApproved]
            let result = try callAsync(.write, scalars: scalars, payload: pending.payload, endpoint: pending.endpoint,
                                       timeoutMs: timeoutMs)
            guard result.status == 0 else {
                throw DriverClientError(description: "Write on \(hex(pending.endpoint)) failed: \(describe(result.status)).\(hint(result.status))")
            }
            guard result.byteCount == UInt64(pending.payload.count) else {
                throw DriverClientError(description: "Write on \(hex(pending.endpoint)): short transfer (\(result.byteCount) of \(pending.payload.count) bytes).")
            }
        }

        /// Abort on one endpoint, or on every pipe.
        func abort(endpoint: UInt8? = nil) throws {
            var pipe = DriverProtocol.allPipes
            if let endpoint = endpoint { pipe = UInt64(endpoint) }
            _ = try callStruct(.abort, scalars: [pipe], capacity: 0)
        }

        private func checkTimeout(_ timeoutMs: UInt32) throws {
            guard (1...DriverProtocol.maxTimeoutMs).contains(timeoutMs) else {
                throw DriverClientError(description: "Timeouts must be 1–\(DriverProtocol.maxTimeoutMs) ms.")
            }
        }

        private func openHandle() throws -> io_connect_t {
            guard isOpen else { throw DriverClientError(description: "The driver connection is not open.") }
            return connection
        }

        private func completionPort() throws -> IONotificationPortRef {
            if let port = notificationPort { return port }
            guard let port = IONotificationPortCreate(kIOMainPortDefault) else {
                throw DriverClientError(description: "IONotificationPortCreate failed.")
            }
            IONotificationPortSetDispatchQueue(port, completionQueue)
            notificationPort = port
            return port
        }

        /// Runs work on the I/O queue and waits at most timeout seconds. A call that timed out keeps running;
        /// later calls queue behind it.
        private func perform<T>(_ operation: String, timeout: TimeInterval, _ work: @escaping () throws -> T) throws -> T {
            let box = ResultBox<Result<T, Error>>()
            let done = DispatchSemaphore(value: 0)
            ioQueue.async {
                box.value = Result { try work() }
                done.signal()
            }
            guard done.wait(timeout: .now() + timeout) == .success, let result = box.value else {
                throw DriverClientError(description: "\(operation): no answer from iPadOS within \(String(format: "%g", timeout)) s.")
            }
            return try result.get()
        }

        /// A synchronous selector: scalars in, no scalar outputs, the bytes written into the output buffer out.
        private func callStruct(_ selector: DriverProtocol.Selector, scalars: [UInt64], capacity: Int,
                                timeout: TimeInterval = 5) throws -> [UInt8] {
            let handle = try openHandle()
            return try perform("\(selector)", timeout: timeout) {
                var output = [UInt8](repeating: 0, count: max(capacity, 1))
                var outputSize = capacity
                let status = IOConnectCallMethod(handle, selector.rawValue, scalars, UInt32(scalars.count), nil, 0,
                                                 nil, nil, &output, &outputSize)
                guard status == 0 else {
                    throw DriverClientError(description: "\(selector) failed: \(describe(status)).\(hint(status))")
                }
                return Array(output.prefix(min(outputSize, capacity)))
            }
        }

        /// Read or Write: starts the call with a completion on the notification port and waits
        /// timeout/1000 + 1 s; then aborts the pipe and waits 2 s more.
        private func callAsync(_ selector: DriverProtocol.Selector, scalars: [UInt64], payload: [UInt8], endpoint: UInt8,
                               timeoutMs: UInt32) throws -> AsyncResult {
            let handle = try openHandle()
            let port = try completionPort()
            let result = AsyncResult()
            let reference = Unmanaged.passRetained(result)
            let status: IOReturn = try perform("\(selector)", timeout: callTimeout) {
                var asyncReference = [UInt64](repeating: 0, count: Int(kOSAsyncRef64Count))
                asyncReference[Int(kIOAsyncCalloutFuncIndex)] = UInt64(UInt(bitPattern: unsafeBitCast(driverCompletion, to: UnsafeRawPointer.self)))
                asyncReference[Int(kIOAsyncCalloutRefconIndex)] = UInt64(UInt(bitPattern: reference.toOpaque()))
                return IOConnectCallAsyncMethod(handle, selector.rawValue, IONotificationPortGetMachPort(port),
                                                &asyncReference, UInt32(kOSAsyncRef64Count), scalars, UInt32(scalars.count),
                                                payload, payload.count, nil, nil, nil, nil)
            }
            guard status == 0 else {
                reference.release()   // no completion will come
                throw DriverClientError(description: "\(selector) failed: \(describe(status)).\(hint(status))")
            }
            if result.semaphore.wait(timeout: .now() + Double(timeoutMs) / 1000 + 1) == .timedOut {
                try? abort(endpoint: endpoint)
                guard result.semaphore.wait(timeout: .now() + 2) == .success else {
                    throw DriverClientError(description: "\(selector) on \(hex(endpoint)) timed out; the pipe was aborted.")
                }
            }
            return result
        }
    }
)text";

constexpr std::string_view runBlock = R"text(
    /// Opens the driver, sends the named commands no faster than minimumCommandIntervalMs, and closes it.
    /// commandGate is asked before every write and must return true only when Pollwick's CommandGate allowed
    /// that exact command for the attached device; only then does the write carry kPollwickWriteFlagGateApproved.
    func run(_ names: [String], commandGate: @escaping (PendingWrite) -> Bool) throws {
        let table = functions()
        var chosen: [(DriverConnection) throws -> Void] = []
        for name in names {
            guard let function = table[name] else { throw DriverClientError(description: "Unknown function: \(name)") }
            chosen.append(function)
        }
        let driver = DriverConnection(commandGate: commandGate)
        try driver.open()
        defer { driver.close() }
        for (index, function) in chosen.enumerated() {
            if index > 0 {
                Thread.sleep(forTimeInterval: Double(minimumCommandIntervalMs) / 1000)   // rate limit between commands
            }
            try function(driver)
        }
    }

    #endif
)text";

std::int64_t clampTimeout(std::int64_t ms) {
  return std::clamp<std::int64_t>(ms, 1, static_cast<std::int64_t>(Contract::maxTimeoutMs));
}

std::string selectorCases() {
  std::vector<std::string> cases;
  for (const Contract::Selector selector : Contract::allSelectors()) {
    std::string name(Contract::headerName(selector));
    name[0] = static_cast<char>(name[0] - 'A' + 'a');
    cases.push_back(fmt::format("{} = {}", name, static_cast<std::uint32_t>(selector)));
  }
  return emitter_text::joined(cases, ", ");
}

std::string asyncArgCases() {
  std::vector<std::string> cases;
  for (int raw = 0; raw < static_cast<int>(Contract::asyncArgCount); ++raw) {
    std::string name(Contract::headerName(*Contract::asyncArg(raw)));
    name[0] = static_cast<char>(name[0] - 'A' + 'a');
    cases.push_back(fmt::format("{} = {}", name, raw));
  }
  return emitter_text::joined(cases, ", ");
}

std::string filledMainBlock(const DeviceProfile& profile) {
  const Bytes gets(Contract::allowedStandardGetRequests.begin(), Contract::allowedStandardGetRequests.end());
  std::string text = SDKGenerator::trimIndent(mainBlock);
  const std::pair<std::string_view, std::string> values[] = {
      {"service", std::string(Contract::serviceName)},
      {"version", std::to_string(Contract::version)},
      {"header", std::string(Contract::headerPath)},
      {"vid", hex4(profile.vendorID)},
      {"pid", hex4(profile.productID)},
      {"interval", std::to_string(emitter_text::commandInterval(profile))},
      {"selectors", selectorCases()},
      {"asyncArgs", asyncArgCases()},
      {"flag", fmt::format("0x{:X}", Contract::writeFlagGateApproved)},
      {"maxPayload", std::to_string(Contract::maxPayloadLength)},
      {"maxRead", std::to_string(Contract::maxReadLength)},
      {"maxTimeout", std::to_string(Contract::maxTimeoutMs)},
      {"maxSeconds", std::to_string(Contract::maxTimeoutMs / 1000)},
      {"allPipes", hex2(Contract::allPipes)},
      {"headerSize", std::to_string(Contract::descriptorHeaderSize)},
      {"pipeInfoSize", std::to_string(Contract::pipeInfoSize)},
      {"maxPipes", std::to_string(Contract::maxPipeCount)},
      {"gets", SDKGenerator::byteList(gets)},
  };
  for (const auto& [name, value] : values) text = fill(std::move(text), name, value);
  return text;
}


}  // namespace driverkit_client_detail

namespace dcd = driverkit_client_detail;

std::vector<std::string> SDKGenerator::driverKitResponseCheck(std::optional<std::int64_t> length, ByteSpan pattern,
                                                              ByteSpan mask, std::string_view variable,
                                                              std::string_view function) {
  return {
      fmt::format("    guard responseMatches({}, pattern: [{}], mask: [{}], length: {}) else {{", variable,
                  byteList(pattern), byteList(fullMask(pattern, mask)),
                  length ? std::to_string(*length) : std::string("nil")),
      fmt::format("        throw DriverClientError(description: \"{}: response does not match the expected pattern\")",
                  function),
      "    }",
  };
}

std::string SDKGenerator::driverKitCommandFunction(const CodegenItem& item) {
  const CommandDefinition& command = item.command;
  const std::string fn = dcd::camelFunctionName(item);
  const auto& expected = command.expectedResponse;
  std::string comment = "// " + commentSafe(command.name) + " \u2014 " + std::string(title(command.verification));
  if (command.verification == VerificationStatus::documented) {
    comment += " (from its source; not verified on hardware by Pollwick)";
  }
  std::vector<std::string> lines{comment, fmt::format("func {}(_ driver: DriverConnection) throws {{", fn)};
  const auto check = [&] {
    dcd::append(lines, driverKitResponseCheck(expected->length, expected->pattern, expected->mask, "response", fn));
  };
  if (const auto* control = std::get_if<CommandTransport::Control>(&command.transport.value)) {
    const SetupPacket& setup = control->setup;
    dcd::add(lines, 4,
             fmt::format("let response = try driver.controlGet(bmRequestType: {}, bRequest: {}, wValue: {}, wIndex: "
                         "{}, wLength: {}, timeoutMs: {})",
                         dcd::hex2(setup.bmRequestType), dcd::hex2(setup.bRequest), dcd::hex4(setup.wValue),
                         dcd::hex4(setup.wIndex), setup.wLength, dcd::clampTimeout(command.timeoutMs)));
    if (expected) {
      check();
    } else {
      dcd::add(lines, 4, "_ = response");
    }
  } else {
    const std::string endpoint = dcd::hex2(command.endpointAddress.value_or(0));
    dcd::add(lines, 4,
             fmt::format("try driver.write(PendingWrite(function: \"{}\", commandID: \"{}\", endpoint: {}, payload: "
                         "[{}]), timeoutMs: {})",
                         fn, command.id.text(), endpoint, byteList(command.payload),
                         dcd::clampTimeout(command.timeoutMs)));
    if (expected) {
      if (expected->endpointAddress && (*expected->endpointAddress & 0x80) != 0) {
        const std::int64_t length = std::min<std::int64_t>(responseReadSize(*expected),
                                                           static_cast<std::int64_t>(dcd::Contract::maxReadLength));
        dcd::add(lines, 4,
                 fmt::format("let response = try driver.read(endpoint: {}, length: {}, timeoutMs: {})",
                             dcd::hex2(*expected->endpointAddress), length, dcd::clampTimeout(expected->timeoutMs)));
        check();
      } else {
        dcd::add(lines, 4, emitter_text::noInEndpointComment);
      }
    }
  }
  lines.emplace_back("}");
  return emitter_text::joined(lines, "\n");
}

EmitterOutput SDKGenerator::driverKitClientSample(const CodegenContext& context) {
  std::vector<std::string> blocks{dcd::filledMainBlock(context.profile)};
  if (context.expectsResponses()) blocks.push_back(trimIndent(emitter_text::swiftResponseMatches));
  blocks.emplace_back("// MARK: Commands");
  if (context.items.empty()) blocks.emplace_back("// No sendable commands in this profile yet.");
  for (const CodegenItem& item : context.items) blocks.push_back(driverKitCommandFunction(item));
  std::vector<std::string> table{
      "/// Nothing is sent until the app calls run(_:commandGate:) with names the user chose.",
      "func functions() -> [String: (DriverConnection) throws -> Void] {",
  };
  if (context.items.empty()) {
    dcd::add(table, 4, "[:]");
  } else {
    dcd::add(table, 4, "[");
    for (const CodegenItem& item : context.items) {
      dcd::add(table, 8, fmt::format("\"{0}\": {0},", dcd::camelFunctionName(item)));
    }
    dcd::add(table, 4, "]");
  }
  table.emplace_back("}");
  blocks.push_back(emitter_text::joined(table, "\n"));
  blocks.push_back(trimIndent(dcd::runBlock));

  EmitterOutput output;
  output.text = emitter_text::joined(blocks, "\n\n") + "\n";
  output.libraries = {"iPadOS SDK (IOKit user-client calls), the Pollwick DriverKit extension, DriverKit entitlements"};
  output.notes = {
      "Add the file to an iPadOS app target that embeds the Pollwick DriverKit extension. The code is compiled only "
      "for devices (#if !targetEnvironment(simulator)).",
      "The iPadOS SDK ships IOKit headers without a Swift module: put #include <IOKit/IOKitLib.h> in the target's "
      "bridging header and link IOKit.framework.",
      fmt::format("The selectors, flags, struct layouts and async arguments are those of {} (protocol version {}).",
                  dcd::Contract::headerPath, dcd::Contract::version),
      "Writes carry the extension's gate-approved flag only when the commandGate closure returns true; implement it "
      "with Pollwick's CommandGate and never approve unconditionally.",
      "HID reports aren't available on iPadOS through DriverKit (the system's HID driver owns HID interfaces); HID "
      "commands are excluded.",
      "Only standard GET_STATUS, GET_DESCRIPTOR, GET_CONFIGURATION and GET_INTERFACE control requests go through the "
      "extension; other control commands are excluded.",
  };
  return output;
}

}  // namespace pollwick
