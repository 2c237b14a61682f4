// The transfer detail pane at its ideal width: a control IN transfer with
// its setup breakdown and fields decoded by a profile of the user's, a
// truncated interrupt payload compared with the previous one of its length,
// a withheld payload, and no selection.

#include <QCheckBox>

#include "app_model_world.hpp"
#include "pollwick/ui_inspector/transfer_detail_pane.hpp"
#include "screens.hpp"

namespace pollwick::screens {

namespace transfer_detail_screens {

// The pane's model: the transfers in its live store, a profile with one
// decoder for the device descriptor.
struct World {
  testing::AppModelWorld world;
  std::uint64_t control = 0;
  std::uint64_t truncated = 0;
  std::uint64_t withheld = 0;

  World() {
    Lab& lab = world.model->lab();
    std::vector<TransferEvent> events;
    const auto add = [&](double t, std::uint8_t endpoint, TransferDirection direction, TransferType type,
                         Bytes bytes) -> TransferEvent& {
      TransferEvent e;
      e.timestamp = t;
      e.wallClock = Date::fromUnixSeconds(1'797'460'000 + t);
      e.deviceKey = "1209:0001@1-2";
      e.deviceLabel = "Pollwick Pad";
      e.interfaceNumber = std::int64_t{0};
      e.endpointAddress = endpoint;
      e.direction = direction;
      e.transferType = type;
      const auto n = static_cast<std::int64_t>(bytes.size());
      e.requestedLength = n;
      e.actualLength = n;
      e.payload = PayloadState::captured(std::move(bytes), n);
      e.status = CompletionStatus::success;
      e.duration = 0.000412;
      e.source = CaptureSourceKind::interfaceMonitor;
      events.push_back(std::move(e));
      return events.back();
    };
    TransferEvent& control = add(12.0402, 0x00, TransferDirection::deviceToHost, TransferType::control,
                                 {0x12, 0x01, 0x00, 0x02, 0x00, 0x00, 0x00, 0x40, 0x09, 0x12, 0x01, 0x00, 0x00, 0x01,
                                  0x01, 0x02, 0x03, 0x01});
    control.setup = SetupPacket{0x80, 0x06, 0x0100, 0x0000, 0x0012};
    control.source = CaptureSourceKind::pollwickRequest;
    control.origin = "Device descriptor read";
    add(12.0409, 0x01, TransferDirection::hostToDevice, TransferType::interrupt, {0x05, 0x01});
    Bytes report(64);
    for (std::size_t i = 0; i < report.size(); ++i) report[i] = static_cast<std::uint8_t>(i * 3);
    TransferEvent& first = add(12.0480, 0x81, TransferDirection::deviceToHost, TransferType::interrupt, report);
    first.payload = PayloadState::captured(report, 512);
    first.actualLength = std::int64_t{512};
    report[5] = 0xFF;
    report[17] = 0x00;
    report[40] = 0xA5;
    TransferEvent& second = add(12.0560, 0x81, TransferDirection::deviceToHost, TransferType::interrupt, report);
    second.payload = PayloadState::captured(report, 512);
    second.actualLength = std::int64_t{512};
    TransferEvent& hidden = add(12.0604, 0x83, TransferDirection::deviceToHost, TransferType::interrupt, {});
    hidden.payload = PayloadState::withheld("large inbound payload");
    hidden.actualLength = std::int64_t{128};
    hidden.status = CompletionStatus::stall;
    hidden.statusCode = -9;
    hidden.statusText = SharedText("LIBUSB_ERROR_PIPE");
    lab.live().append(std::move(events));
    lab.liveRevision.set(lab.live().revision());
    this->control = lab.live()[0].id;
    truncated = lab.live()[3].id;
    withheld = lab.live()[4].id;

    ResponseDecoder decoder;
    decoder.name = "Device descriptor";
    decoder.direction = TransferDirection::deviceToHost;
    decoder.prefix = {0x12, 0x01};
    decoder.verification = VerificationStatus::documented;
    const auto field = [](std::string name, std::int64_t offset, std::int64_t size,
                          ResponseDecoder::Field::Encoding encoding) {
      ResponseDecoder::Field f;
      f.name = std::move(name);
      f.offset = offset;
      f.size = size;
      f.encoding = encoding;
      return f;
    };
    using Encoding = ResponseDecoder::Field::Encoding;
    decoder.fields = {field("bcdUSB", 2, 2, Encoding::hex), field("bMaxPacketSize0", 7, 1, Encoding::uintLE),
                      field("idVendor", 8, 2, Encoding::hex), field("idProduct", 10, 2, Encoding::hex)};
    DeviceProfile profile;
    profile.name = "Pollwick Pad";
    profile.decoders = {decoder};
    lab.profiles.set({profile});
  }
};

World& world() {
  static World w;
  return w;
}

QWidget* pane(std::optional<std::uint64_t> selected) {
  Lab& lab = world().world.model->lab();
  lab.selectedEventID.set(selected);
  return new ui::TransferDetailPane(*world().world.model);
}

}  // namespace transfer_detail_screens

void addTransferDetailScreens(std::vector<Screen>& screens) {
  using namespace transfer_detail_screens;
  const QSize size(400, 900);
  // Tall enough to show every section above the bytes.
  screens.push_back({"transfer-detail-control-in", QSize(400, 1200), [] { return pane(world().control); }, {}});
  screens.push_back({"transfer-detail-truncated-compared", size, [] { return pane(world().truncated); },
                     [](QWidget* widget) { static_cast<ui::TransferDetailPane*>(widget)->compareSwitch()->setChecked(true); }});
  screens.push_back({"transfer-detail-withheld", size, [] { return pane(world().withheld); }, {}});
  screens.push_back({"transfer-detail-no-selection", QSize(400, 500), [] { return pane(std::nullopt); }, {}});
}

}  // namespace pollwick::screens
