/*
 * Runs the page on which a drive's feedback sensor is phased, the phasing is tested and saved, and
 * the sensor's user settings are written. InitPage builds the controls with the sensor-dependent
 * ones hidden and loads status texts and error words from the device description; ReadSensor then
 * uses the drive's sensor code to decide which cells are in use and which items appear. That
 * in-use set steers MonitoredCells, Refresh and Write, so it must be filled before the monitor
 * group is built. Commands go through one CPhasingRun: a successful start locks the sheet, and the
 * run's end message leads to CommandEnded, which unlocks it. Command errors wait in m_errorText
 * until the next Refresh shows them.
 */
#include "drivesetup/PP_Phasing.h"

#include <QEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>
#include <cmath>

#include "device/description/DescriptionTables.h"
#include "device/values/NumberText.h"
#include "device/motion/PolarityTestRun.h"
#include "device/tesk/SystemManager.h"
#include "device/tesk/Tesk.h"
#include "drivesetup/DriveSetup.h"
#include "platform/StrPrintf.h"
#include "platform/UserPrompt.h"
#include "xml/XmlDocument.h"

namespace drivesetup {

using namespace ui;

namespace {

// The polarity counts as reversed when the whole value equals this; it is not tested bit by bit.
constexpr uint32_t kReverse = 192;
// Pixels inside the fixed-size dial box. The quarter labels reach furthest: 84 + 13 + 14 = 111 to
// either side of x = 115, which stays within the 232 pixel width.
constexpr int kDialCentreX = 115, kDialCentreY = 113, kNeedleLength = 68, kDialRadius = 84;
constexpr int kDialWidth = 232, kDialHeight = 228;
// The order is a ranking: the index becomes the error level, where lower is more severe. Indexes 0
// and 1 are faults, 2 and 3 warnings, and both LoadDescription and RefreshSensorError depend on
// that split.
const char* const kWordNames[] = {"FDynamicErrors", "FRetentiveErrors", "WDynamicErrors", "WRetentiveErrors"};
// These are read whatever the sensor is, so that ReadSensor can tell from their status whether the
// drive has them before it marks them as in use.
const char* const kSensorCells[] = {"SensorResolutionExtern",    "EncoderIncrements",      "HallAlignmentStatus",
                                    "SensorPhasingOffsetExtern", "PulseAlignWindowExtern", "PulseAlignWindow"};

// A COLORREF holds red in its low byte, while a style sheet wants red first, so the bytes are
// written from low to high. RGB(255, 128, 0) becomes #ff8000; the padding to two digits keeps a
// zero byte from shortening the colour.
void Colour(QLabel* label, COLORREF text) {
    label->setStyleSheet(QStringLiteral("QLabel { color: #%1%2%3; background: #FFFFFF; }")
                             .arg(text & 0xFF, 2, 16, QChar('0'))
                             .arg((text >> 8) & 0xFF, 2, 16, QChar('0'))
                             .arg((text >> 16) & 0xFF, 2, 16, QChar('0')));
}

void StyleValue(QLabel* label, COLORREF text) {
    label->setAlignment(Qt::AlignCenter);
    label->setAutoFillBackground(true);
    label->setFrameShape(QFrame::StyledPanel);
    label->setFrameShadow(QFrame::Sunken);
    label->setMinimumWidth(140);
    Colour(label, text);
}

// Cuts at the first carriage return so that a multi-line error fits the one-line information
// field. A text that begins with a carriage return is returned whole, since cutting there would
// leave nothing.
std::string FirstLine(const std::string& text) {
    const size_t cr = text.find('\r');
    return cr == std::string::npos || cr == 0 ? text : text.substr(0, cr);
}

QImage Lamp(bool on) {
    QImage image(16, 16, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(60, 60, 60), 1));
    p.setBrush(on ? QColor(0, 200, 0) : QColor(150, 150, 150));
    p.drawEllipse(QRectF(1.5, 1.5, 13, 13));
    return image;
}

// The order in which the Hall signals follow each other for the positive direction.
QImage HallSequence(bool reverse) {
    QImage image(96, 20, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setPen(Qt::black);
    p.drawText(image.rect(), Qt::AlignCenter, reverse ? QStringLiteral("U > W > V") : QStringLiteral("U > V > W"));
    return image;
}

}  // namespace

CPP_Phasing::CPP_Phasing() : CSetupPage(device::SetupPage::Phasing) {}

// The run was given the device and this page's window, so it is released while the page's members
// still exist. After OnDestroy the pointer is already null and this does nothing.
CPP_Phasing::~CPP_Phasing() { m_run.reset(); }

// Angles are in tenths of a degree, zero at the top and growing clockwise; y is subtracted because
// screen coordinates grow downwards. An angle of 900 gives a quarter turn and the point (115 + 68,
// 113) = (183, 113).
QPoint CPP_Phasing::NeedleEnd(uint32_t angle) {
    const double theta = static_cast<double>(angle) / 1800.0 * M_PI;
    return {kDialCentreX + static_cast<int>(std::lround(kNeedleLength * std::sin(theta))),
            kDialCentreY - static_cast<int>(std::lround(kNeedleLength * std::cos(theta)))};
}

void CPP_Phasing::InitPage() {
    auto* page = new QVBoxLayout(this);
    auto* top = new QHBoxLayout;
    page->addLayout(top);
    auto* left = new QVBoxLayout;
    top->addLayout(left, 1);

    QGridLayout* grid = nullptr;
    left->addWidget(Group(0, "Feedback sensor", &grid));
    grid->addWidget(Control(ItemKind::Static, 0, "Sensor code:"), 0, 0);
    grid->addWidget(Control(ItemKind::Static, kSensorTitle, "Static"), 0, 1, 1, 3);
    Row(grid, 1, kResolutionLabel, "Sensor resolution user:", Control(ItemKind::Edit, kResolution), kResolutionUnit,
        "count/rev");
    Row(grid, 2, kOffsetLabel, "Phasing offset user:", Control(ItemKind::Edit, kOffset), kOffsetUnit, "deg");
    Row(grid, 3, kWindowLabel, "Validation window user:", Control(ItemKind::Edit, kWindow), kWindowUnit, "count");
    grid->addWidget(Control(ItemKind::Static, kHallLabel, "Hall sensor status:"), 4, 0);
    auto* lamps = new QHBoxLayout;
    // The position in this array is also the index SetLamp uses for its stored state, so U, V and
    // W must keep the order 0, 1, 2.
    const int lampIds[] = {kLampU, kLampV, kLampW}, labelIds[] = {kLabelU, kLabelV, kLabelW};
    const char* const names[] = {"U", "V", "W"};
    for (int i = 0; i < 3; ++i) {
        lamps->addWidget(Control(ItemKind::Picture, lampIds[i]));
        lamps->addWidget(Control(ItemKind::Static, labelIds[i], names[i]));
    }
    lamps->addWidget(Control(ItemKind::Picture, kHallPicture));
    lamps->addStretch(1);
    grid->addLayout(lamps, 4, 1, 1, 3);
    Row(grid, 5, kHallStatusLabel, "Hall phasing status:", Control(ItemKind::Static, kHallStatus, ""));
    Row(grid, 6, kDriveResolutionLabel, "Sensor resolution:", Control(ItemKind::Static, kDriveResolution, ""),
        kDriveResolutionUnit, "count/rev");
    Row(grid, 7, kDriveWindowLabel, "Validation window:", Control(ItemKind::Static, kDriveWindow, ""), kDriveWindowUnit,
        "count");
    grid->setColumnStretch(3, 1);

    left->addWidget(Group(0, "Feedback sensor phasing", &grid));
    grid->addWidget(Control(ItemKind::Static, 0, "1. Make sure the motor is free to move."), 0, 0, 1, 3);
    grid->addWidget(Control(ItemKind::Static, 0, "2. Press the Start button:"), 1, 0);
    grid->addWidget(Control(ItemKind::PushButton, kStart, "Start"), 1, 1);
    grid->addWidget(Control(ItemKind::PushButton, kDisable, "Disable"), 1, 2);
    grid->addWidget(Control(ItemKind::Static, 0, "3. Wait for motor disable and check phasing status below."), 2, 0, 1,
                    3);
    grid->addWidget(Control(ItemKind::Static, 0, "4. If it is allowed, save phasing."), 3, 0);
    grid->addWidget(Control(ItemKind::PushButton, kSave, "Save"), 3, 1);
    grid->setColumnStretch(3, 1);

    left->addWidget(Group(0, "Test feedback sensor phasing", &grid));
    grid->addWidget(Control(ItemKind::Static, 0, "1. Make sure the motor is free to move."), 0, 0, 1, 4);
    grid->addWidget(Control(ItemKind::Static, 0, "2. Write a test angle:"), 1, 0);
    grid->addWidget(Control(ItemKind::Edit, kTestAngle), 1, 1);
    grid->addWidget(Control(ItemKind::Static, 0, "deg"), 1, 2);
    grid->addWidget(Control(ItemKind::Static, 0, "3. Press the Start button and wait for motor disable:"), 2, 0);
    grid->addWidget(Control(ItemKind::PushButton, kStartTest, "Start"), 2, 1);
    grid->addWidget(Control(ItemKind::PushButton, kDisableTest, "Disable"), 2, 2);
    grid->addWidget(Control(ItemKind::Static, 0, "4. Check phasing status below and phasing angle error:"), 3, 0);
    grid->addWidget(Control(ItemKind::Static, kAngleError, ""), 3, 1);
    grid->addWidget(Control(ItemKind::Static, 0, "deg"), 3, 2);
    grid->setColumnStretch(3, 1);

    auto* dial = static_cast<QGroupBox*>(Control(ItemKind::GroupBox, kDial, "Electric angle"));
    auto* dialLayout = new QVBoxLayout(dial);
    // A plain widget with no drawing of its own; the event filter catches its paint event and
    // calls DrawDial. The fixed size matches the constants the dial is drawn with.
    m_dialBox = new QWidget(dial);
    m_dialBox->setFixedSize(kDialWidth, kDialHeight);
    m_dialBox->installEventFilter(this);
    dialLayout->addWidget(m_dialBox);
    dialLayout->addStretch(1);
    top->addWidget(dial, 0, Qt::AlignTop);

    auto* status = new QGridLayout;
    status->addWidget(Control(ItemKind::Static, 0, "Phasing status:"), 0, 0);
    status->addWidget(Control(ItemKind::Static, kPhasingStatus, ""), 0, 1);
    status->addWidget(Control(ItemKind::Static, 0, "Feedback sensor error:"), 1, 0);
    status->addWidget(Control(ItemKind::Static, kSensorError, "No error"), 1, 1);
    status->addWidget(Control(ItemKind::Static, 0, "Drive information:"), 2, 0);
    status->addWidget(Control(ItemKind::Static, kInformation, ""), 2, 1);
    status->setColumnStretch(1, 1);
    page->addLayout(status);
    for (QLabel* l : findChildren<QLabel*>()) l->setWordWrap(false);
    StyleValue(Item<QLabel>(kPhasingStatus), RGB(0, 0, 255));
    StyleValue(Item<QLabel>(kSensorError), RGB(0, 128, 0));
    StyleValue(Item<QLabel>(kInformation), RGB(0, 0, 255));

    // Everything that depends on the sensor starts hidden, and ReadSensor shows what the sensor
    // code calls for. An item added for a certain sensor belongs both here and in a list there.
    for (int id : {kResolutionLabel,
                   kResolution,
                   kResolutionUnit,
                   kOffsetLabel,
                   kOffset,
                   kOffsetUnit,
                   kWindowLabel,
                   kWindow,
                   kWindowUnit,
                   kHallLabel,
                   kLampU,
                   kLampV,
                   kLampW,
                   kLabelU,
                   kLabelV,
                   kLabelW,
                   kHallPicture,
                   kHallStatusLabel,
                   kHallStatus,
                   kDriveResolutionLabel,
                   kDriveResolution,
                   kDriveResolutionUnit,
                   kDriveWindowLabel,
                   kDriveWindow,
                   kDriveWindowUnit})
        ShowItem(id, false);
    // The lamps get a first picture here, because SetLamp otherwise draws on a change of state and
    // a signal that stays off would leave the place empty.
    for (int i = 0; i < 3; ++i) SetLamp(lampIds[i], i, false);
    // Must come before the first showing: ReadSensor and MonitoredCells take the addresses of the
    // error words from what is loaded here.
    LoadDescription();
    // Without a device there is no run, so StartCommand, OnDisable and CommandEnded test the
    // pointer before using it.
    if (m_pDevice) m_run = std::make_unique<CPhasingRun>(*m_pDevice, GetSafeHwnd());
}

// Fills the texts for the two status values and finds, in the description's error list, the
// entries that stand for a feedback sensor error together with their detailed sub-errors.
void CPP_Phasing::LoadDescription() {
    const CXmlNode* root = m_pDevice ? m_pDevice->m_dataElement : nullptr;
    if (!root) return;
    // Keys are cut to 16 bits, and Refresh cuts the value it looks up in the same way. Entries
    // without a title are left out, so such a value is shown as a state number; with a repeated
    // value the later title wins.
    const auto texts = [&](const char* path, std::map<uint16_t, std::string>& out) {
        const CXmlNode* node = root->FindChild(path);
        for (int i = 0; node && i < node->GetChildCount(); ++i) {
            const CXmlNode* child = node->GetChild(i);
            if (!child || !child->IsElement()) continue;
            const std::string title = child->GetAttribute("title");
            if (!title.empty()) out[static_cast<uint16_t>(child->GetAttributeLong("value", 0))] = title;
        }
    };
    texts("DRIVE_SETUP\\PolarityPage\\PhasingStatus", m_statusTexts);
    texts("DRIVE_SETUP\\PolarityPage\\HallPhasingStatus", m_hallTexts);
    if (const CXmlNode* error = root->FindChild("DRIVE_SETUP\\PolarityPage\\FeedbackSensorError")) {
        // The default for both attributes is bit 23 alone. These two must be known before the
        // error list is walked below, because its entries are matched against them.
        m_errorValue = static_cast<uint32_t>(error->GetAttributeLong("value", 0x800000));
        m_errorMask = static_cast<uint32_t>(error->GetAttributeLong("mask", 0x800000));
    }
    const CXmlNode* list = root->FindChild("ERRORLIST");
    for (int g = 0; list && g < list->GetChildCount(); ++g) {
        const CXmlNode* group = list->GetChild(g);
        if (!group || !group->IsElement()) continue;
        const std::string groupName = group->GetAttribute("name");
        if (groupName != "FaultErrors" && groupName != "WarningErrors") continue;
        for (int w = 0; w < group->GetChildCount(); ++w) {
            const CXmlNode* word = group->GetChild(w);
            if (!word || !word->IsElement()) continue;
            const std::string wordName = word->GetAttribute("name");
            int index = -1;
            // A word name counts only inside the group of its own kind: WDynamicErrors under
            // FaultErrors would match k = 2, but 2 is not below 2 while the group is the fault
            // one, so the index stays -1.
            for (int k = 0; k < 4; ++k)
                if (wordName == kWordNames[k] && (k < 2) == (groupName == "FaultErrors")) index = k;
            // The first word that yields a matching entry keeps its slot; a later word of the same
            // name is skipped and cannot mix its sub-errors in.
            if (index < 0 || m_words[static_cast<size_t>(index)].hasEntry) continue;
            for (int e = 0; e < word->GetChildCount(); ++e) {
                const CXmlNode* entry = word->GetChild(e);
                if (!entry || !entry->IsElement()) continue;
                // Mask and value must both agree, so an entry that shares the mask but stands for
                // another value is not taken.
                if (static_cast<uint32_t>(entry->GetAttributeLong("mask", 0)) != m_errorMask ||
                    static_cast<uint32_t>(entry->GetAttributeLong("value", 0)) != m_errorValue)
                    continue;
                PhasingErrorWord& target = m_words[static_cast<size_t>(index)];
                target.hasEntry = true;
                target.cell = entry->GetAttribute("address");
                for (int s = 0; s < entry->GetChildCount(); ++s) {
                    const CXmlNode* sub = entry->GetChild(s);
                    // A sub-error without an address could not be read from the drive, so it is
                    // dropped here and RefreshSensorError need not check for it.
                    if (!sub || !sub->IsElement() || sub->GetAttribute("address").empty()) continue;
                    target.subErrors.push_back({sub->GetAttribute("address"), sub->GetAttribute("title"),
                                                static_cast<uint32_t>(sub->GetAttributeLong("mask", 0)),
                                                static_cast<uint32_t>(sub->GetAttributeLong("value", 0))});
                }
                break;
            }
        }
    }
}

// The list depends on m_inUse and m_words, so it changes with the sensor; after ReadSensor has run
// again the monitor has to be restarted for the change to take effect.
std::vector<std::string> CPP_Phasing::MonitoredCells() {
    std::vector<std::string> cells = {"SensorPhasingStatus", "SensorPhasingAngleError"};
    for (const char* cell : {"SensorResolutionExtern", "SensorPhasingOffsetExtern", "HallAlignmentStatus",
                             "EncoderIncrements", "PulseAlignWindow", "HallActualStatus", "PulseAlignWindowExtern"})
        if (InUse(cell)) cells.emplace_back(cell);
    for (const char* cell : {"SensorElectricAngle", "MicroStepElectricAngle", "SystemManagerError"})
        cells.emplace_back(cell);
    // Words without a match in the description, or whose entry has no address, have nothing to
    // read.
    for (const PhasingErrorWord& word : m_words)
        if (word.hasEntry && !word.cell.empty()) cells.push_back(word.cell);
    return cells;
}

void CPP_Phasing::OnShown(bool first) {
    if (!m_pDevice) return;
    // The sensor is read at the first showing; for device kind 7 it is read again each time the
    // page is shown.
    if (first || m_pDevice->m_deviceKind == 7) {
        ReadSensor();
        // Shows the values just read at once, before the monitor delivers its own.
        RunRefresh();
        // The group follows the cells this sensor uses.
        CSetupPage::StopMonitor();
        StartMonitor();
    }
    // Clears the remembered error level, so a sensor error that is still present counts as new at
    // the next Refresh and its sub-errors are read again.
    m_errorLevel = kNoErrorLevel;
    EnableCommands();
}

// Reads the cells once, then derives the in-use set and the visible items from the sensor code. If
// the code is invalid or not in the tables, it returns early with at most HallActualStatus in use,
// so no user setting can be written.
void CPP_Phasing::ReadSensor() {
    std::vector<std::string> names = {"SensorPhasingStatus", "SensorPhasingAngleTest", "SensorCode",
                                      "SensorElectricAngle", "MicroStepElectricAngle", "HallActualStatus",
                                      "SystemManagerError",  "SensorPhasingAngleError"};
    names.insert(names.end(), std::begin(kSensorCells), std::end(kSensorCells));
    for (const PhasingErrorWord& word : m_words)
        if (word.hasEntry && !word.cell.empty()) names.push_back(word.cell);
    ReadOnce(names);
    const CParamDw& test = ReadCell("SensorPhasingAngleTest");
    // The cell holds tenths of a degree with a sign: -125 appears as -12.5. The field is filled
    // here and not in Refresh, so cyclic updates do not overwrite an angle being typed.
    if (test.IsValid()) SetItemText(kTestAngle, strprintf("%.1f", test.GetSignedValue() / 10.0));
    m_inUse.clear();
    // Decided before the sensor code is looked at, so the Hall signals are monitored whenever the
    // drive has the cell; the lamps themselves are shown for the encoder with Hall sensors.
    if (ReadCell("HallActualStatus").GetStatus() != kStatusMissing) m_inUse.insert("HallActualStatus");
    const CParamDw& code = ReadCell("SensorCode");
    if (!code.IsValid()) return;
    const auto& codes = m_pDevice->Tables().sensorCodes;
    const auto found = codes.find(code.GetValue());
    if (found == codes.end()) {
        SetItemText(kSensorTitle, strprintf("unknown sensor code: %d", code.GetSignedValue()));
        return;
    }
    const CSensorItem& sensor = *found->second;
    SetItemText(kSensorTitle, sensor.Title);
    // Cells join the in-use set if the drive has them, while the items are shown in any case. A
    // field whose cell is missing therefore stays visible, but Refresh does not fill it and Write
    // passes over it.
    const auto use = [&](std::initializer_list<const char*> cells, std::initializer_list<int> ids) {
        for (const char* cell : cells)
            if (ReadCell(cell).GetStatus() != kStatusMissing) m_inUse.insert(cell);
        for (int id : ids) ShowItem(id, true);
    };
    const bool incremental = sensor.Name == "Incremental_encoder" || sensor.Name == "Incremental_encoder_+_Hall";
    if (sensor.Name == "Incremental_encoder") {
        use({"SensorResolutionExtern", "EncoderIncrements"},
            {kResolutionLabel, kResolution, kResolutionUnit, kDriveResolutionLabel, kDriveResolution,
             kDriveResolutionUnit});
    } else if (sensor.Name == "Incremental_encoder_+_Hall") {
        use({"HallAlignmentStatus"}, {kHallLabel, kLampU, kLampV, kLampW, kLabelU, kLabelV, kLabelW, kHallPicture,
                                      kHallStatusLabel, kHallStatus});
        // A positive phasing type brings in the user settings. With type 2 the offset can be seen
        // but not edited, and Write leaves it out because it skips disabled items.
        if (sensor.PhasingType > 0) {
            use({"SensorResolutionExtern", "SensorPhasingOffsetExtern", "PulseAlignWindowExtern"},
                {kResolutionLabel, kResolution, kResolutionUnit, kOffsetLabel, kOffset, kOffsetUnit, kWindowLabel,
                 kWindow, kWindowUnit});
            EnableItem(kOffset, sensor.PhasingType != 2);
        }
        use({"EncoderIncrements", "PulseAlignWindow"}, {kDriveResolutionLabel, kDriveResolution, kDriveResolutionUnit,
                                                        kDriveWindowLabel, kDriveWindow, kDriveWindowUnit});
    } else if (sensor.Name == "SinCos_encoder" || sensor.Name == "Resolver") {
        if (sensor.PhasingType > 0) {
            use({"SensorPhasingOffsetExtern"}, {kOffsetLabel, kOffset, kOffsetUnit});
            EnableItem(kOffset, sensor.PhasingType != 2);
        }
    }
    // On a linear motor the increments are counted per pole pitch, so the unit given in InitPage
    // no longer fits.
    if (incremental && m_pDevice->m_linearMotor) SetItemText(kDriveResolutionUnit, "count/pole pitch");
    // Makes the next Refresh see a changed polarity and call ShowPolarityPictures, which is needed
    // because the Hall picture depends on the in-use set just rebuilt.
    m_lastPolarity = 12345678;
}

void CPP_Phasing::SetLamp(int id, int index, bool on) {
    const size_t i = static_cast<size_t>(index);
    // Refresh calls this for three lamps on each pass; the picture is built again only when the
    // state changes or has not been set yet.
    if (m_lampSet[i] && m_lamps[i] == on) return;
    m_lampSet[i] = true;
    m_lamps[i] = on;
    SetItemPicture(id, Lamp(on));
}

// Looks for the sensor error in the four words, most severe first, and shows the matching
// sub-error. The sub-error cells are not part of the monitor group; they are read once when a more
// severe level appears, which keeps the cyclic load small.
void CPP_Phasing::RefreshSensorError() {
    int found = -1;
    for (int i = 0; i < 4 && found < 0; ++i) {
        const PhasingErrorWord& word = m_words[static_cast<size_t>(i)];
        if (!word.hasEntry || word.cell.empty()) continue;
        const CParamDw& cell = ReadCell(word.cell);
        // An invalid reading is passed over and does not count as an error; the masked value must
        // equal the expected one exactly.
        if (cell.IsValid() && (cell.GetValue() & m_errorMask) == m_errorValue) found = i;
    }
    auto* label = Item<QLabel>(kSensorError);
    // Text is replaced only by a more severe word. If level 0 is shown and that word clears while
    // level 1 is still set, the first message stays until no word reports the error.
    if (found >= 0 && found < m_errorLevel) {
        m_errorLevel = found;
        const PhasingErrorWord& word = m_words[static_cast<size_t>(found)];
        // Several sub-errors can be bits of the same cell, so each address is collected once to
        // avoid reading it repeatedly.
        std::vector<std::string> cells;
        for (const auto& sub : word.subErrors)
            if (std::find(cells.begin(), cells.end(), sub.cell) == cells.end()) cells.push_back(sub.cell);
        std::map<std::string, CParamDw> values;
        // The callback gives a place for each value in the map. References into a std::map stay
        // valid while others are inserted, so earlier targets are not moved.
        ReadOnce(cells, [&](const std::string& name) { return &values[name]; });
        // The first sub-error whose bits match, in the order of the description, is the one shown;
        // F in red marks a fault and W in orange a warning.
        for (const auto& sub : word.subErrors) {
            const CParamDw& value = values[sub.cell];
            if (!value.IsValid() || (value.GetValue() & sub.mask) != sub.value) continue;
            SetItemText(kSensorError, strprintf("(%s) %s", found < 2 ? "F" : "W", sub.title.c_str()));
            if (label) Colour(label, found < 2 ? RGB(255, 0, 0) : RGB(255, 128, 0));
            break;
        }
    } else if (found < 0 && m_errorLevel < kNoErrorLevel) {
        SetItemText(kSensorError, "No error");
        if (label) Colour(label, RGB(0, 128, 0));
        m_errorLevel = kNoErrorLevel;
    }
}

// Brings the items up to date from the cells last read, without reading the monitored ones itself.
// Invalid cells leave their item as it was.
void CPP_Phasing::Refresh() {
    if (!m_pDevice) return;
    RefreshSensorError();
    const auto valid = [&](const char* cell) { return InUse(cell) && ReadCell(cell).IsValid(); };
    // Sets a text only when it differs, so steady values cause no needless updates of the
    // controls.
    const auto show = [&](int id, const std::string& text) {
        if (GetItemText(id) != text) SetItemText(id, text);
    };
    // The field with the focus is left alone here and in the two below, or the drive's value would
    // replace what the user is typing.
    if (m_focus != kWindow && valid("PulseAlignWindowExtern"))
        show(kWindow, strprintf("%d", ReadCell("PulseAlignWindowExtern").GetSignedValue()));
    if (m_focus != kOffset && valid("SensorPhasingOffsetExtern"))
        show(kOffset, strprintf("%.1f", ReadCell("SensorPhasingOffsetExtern").GetSignedValue() / 10.0));
    if (m_focus != kResolution && valid("SensorResolutionExtern"))
        show(kResolution, strprintf("%ld", static_cast<long>(ReadCell("SensorResolutionExtern").GetSignedValue())));
    if (valid("HallAlignmentStatus")) {
        const uint32_t value = ReadCell("HallAlignmentStatus").GetValue();
        const auto text = m_hallTexts.find(static_cast<uint16_t>(value));
        show(kHallStatus,
             text != m_hallTexts.end() ? text->second : strprintf("state '%lu'", static_cast<unsigned long>(value)));
    }
    if (valid("EncoderIncrements"))
        show(kDriveResolution, strprintf("%ld", static_cast<long>(ReadCell("EncoderIncrements").GetSignedValue())));
    if (valid("PulseAlignWindow")) show(kDriveWindow, strprintf("%d", ReadCell("PulseAlignWindow").GetSignedValue()));
    if (valid("HallActualStatus")) {
        const uint32_t hall = ReadCell("HallActualStatus").GetValue();
        // One bit for each signal: a value of 5 lights U and W and leaves V off.
        SetLamp(kLampU, 0, hall & 1);
        SetLamp(kLampV, 1, hall & 2);
        SetLamp(kLampW, 2, hall & 4);
    }
    const CParamDw& angleError = ReadCell("SensorPhasingAngleError");
    // While the drive reports the special value for no angle error, the last error shown stays in
    // place.
    if (angleError.IsValid() && angleError.GetValue() != kNoAngleError)
        show(kAngleError, strprintf("%.1f", angleError.GetSignedValue() / 10.0));
    const CParamDw& status = ReadCell("SensorPhasingStatus");
    // The text is looked up only when the status changes; a value the description does not name is
    // shown as its number.
    if (status.IsValid() && status.GetValue() != m_lastStatus) {
        m_lastStatus = status.GetValue();
        const auto text = m_statusTexts.find(static_cast<uint16_t>(m_lastStatus));
        show(kPhasingStatus, text != m_statusTexts.end()
                                 ? text->second
                                 : strprintf("state '%lu'", static_cast<unsigned long>(m_lastStatus)));
    }
    const CParamDw& polarity = m_pDevice->ReadSet().DeviceProfile.Polarity;
    if (polarity.GetValue() != m_lastPolarity) {
        m_lastPolarity = polarity.GetValue();
        ShowPolarityPictures();
    }
    const CParamDw& sensor = ReadCell("SensorElectricAngle");
    const CParamDw& microStep = ReadCell("MicroStepElectricAngle");
    bool changed = false;
    if (sensor.IsValid() && sensor.GetValue() != m_sensorAngle) {
        m_sensorAngle = sensor.GetValue();
        changed = true;
    }
    if (microStep.IsValid() && microStep.GetValue() != m_microStepAngle) {
        m_microStepAngle = microStep.GetValue();
        changed = true;
    }
    // Painting is asked for once, even if both needles moved.
    if (changed && m_dialBox) m_dialBox->update();
    std::string information;
    // A stored command error goes before the drive's own and is cleared as it is shown. The next
    // Refresh with a valid SystemManagerError replaces it, with an empty text if there is no
    // error.
    if (!m_errorText.empty()) {
        information = FirstLine(m_errorText);
        m_errorText.clear();
        show(kInformation, information);
    } else if (const CParamDw& error = ReadCell("SystemManagerError"); error.IsValid()) {
        // No error (1000 stands for none) shows nothing.
        int severity = 0;
        const uint32_t code = error.GetValue();
        if (code != 0 && code != 1000) m_pDevice->SystemManager().GetErrorText(&information, code, &severity);
        show(kInformation, information);
    }
}

// Both the Hall sequence and the arrow on the dial turn with the polarity. The dial reads
// m_lastPolarity when it paints, so it needs only a repaint here.
void CPP_Phasing::ShowPolarityPictures() {
    const bool reverse = m_lastPolarity == kReverse;
    if (InUse("HallActualStatus")) SetItemPicture(kHallPicture, HallSequence(reverse));
    if (m_dialBox) m_dialBox->update();
}

bool CPP_Phasing::eventFilter(QObject* watched, QEvent* event) {
    // Returning true ends the handling of the event, so the widget's own painting does not follow
    // DrawDial.
    if (watched == m_dialBox && event->type() == QEvent::Paint) {
        DrawDial(m_dialBox);
        return true;
    }
    return CSetupPage::eventFilter(watched, event);
}

// Draws in the same sense as NeedleEnd, zero at the top and clockwise, so ticks, labels, arrow and
// needles agree. A change to the direction or centre has to be made in both.
void CPP_Phasing::DrawDial(QWidget* box) {
    QPainter p(box);
    p.setRenderHint(QPainter::Antialiasing);
    const QPointF centre(kDialCentreX, kDialCentreY);
    p.setPen(QPen(QColor(80, 80, 80), 1));
    p.setBrush(Qt::white);
    p.drawEllipse(centre, kDialRadius, kDialRadius);
    // A tick every 30 degrees, the four quarters named.
    for (int degrees = 0; degrees < 360; degrees += 30) {
        const double a = degrees * M_PI / 180.0;
        // The ticks at 0, 90, 180 and 270 degrees are 10 pixels long, the others 5.
        const double inner = degrees % 90 == 0 ? kDialRadius - 10 : kDialRadius - 5;
        p.drawLine(QPointF(centre.x() + inner * std::sin(a), centre.y() - inner * std::cos(a)),
                   QPointF(centre.x() + kDialRadius * std::sin(a), centre.y() - kDialRadius * std::cos(a)));
        if (degrees % 90 != 0) continue;
        const double r = kDialRadius + 13;
        const QRectF cell(centre.x() + r * std::sin(a) - 14, centre.y() - r * std::cos(a) - 8, 28, 16);
        p.drawText(cell, Qt::AlignCenter, QString::number(degrees));
    }
    // The positive direction of the electric angle for the drive's polarity.
    const bool reverse = m_lastPolarity == kReverse;
    p.setPen(QPen(QColor(0, 0, 160), 1.5));
    const QRectF arc(centre.x() - kDialRadius - 8, centre.y() - kDialRadius - 8, 2 * kDialRadius + 16,
                     2 * kDialRadius + 16);
    // Qt counts arc angles in sixteenths of a degree, counter-clockwise from three o'clock, so 60
    // is 30 degrees on this dial. A span of -30 ends at 60 on the dial, a span of +30 at 0; the
    // tip below uses the same two angles.
    p.drawArc(arc, 60 * 16, reverse ? 30 * 16 : -30 * 16);
    const double tip = (reverse ? 0.0 : 60.0) * M_PI / 180.0;
    const QPointF end(centre.x() + (kDialRadius + 8) * std::sin(tip), centre.y() - (kDialRadius + 8) * std::cos(tip));
    // Both strokes of the arrowhead run 6 pixels back along the arc and 3 to either side. The sign
    // turns the backward part round: at the top of a reversed dial they point right, so the arrow
    // heads left.
    const double dir = reverse ? -1.0 : 1.0;
    p.drawLine(
        end, end + QPointF(-6 * dir * std::cos(tip) - 3 * std::sin(tip), -6 * dir * std::sin(tip) + 3 * std::cos(tip)));
    p.drawLine(
        end, end + QPointF(-6 * dir * std::cos(tip) + 3 * std::sin(tip), -6 * dir * std::sin(tip) - 3 * std::cos(tip)));
    // Green is the micro-step angle and red the sensor angle. Red is drawn last, so it covers the
    // green needle when the two coincide.
    p.setPen(QPen(QColor(0, 128, 0), 2));
    p.drawLine(centre, NeedleEnd(m_microStepAngle));
    p.setPen(QPen(QColor(255, 0, 0), 2));
    p.drawLine(centre, NeedleEnd(m_sensorAngle));
}

// The test angle is not among these: OnStartTest sends it, not Write, and if typing it put the
// page in edit mode, EnableCommands would block the very button that uses it.
bool CPP_Phasing::IsEditNotification(int id, int notification) const {
    return notification == EN_CHANGE && (id == kResolution || id == kOffset || id == kWindow);
}

bool CPP_Phasing::OnControl(int id, int notification) {
    if (notification != BN_CLICKED) return false;
    switch (id) {
    // The flag tells whether the command moves the motor; saving does not, so it needs neither
    // hardware enable nor consent.
    case kStart: StartCommand(CPhasingRun::kPhasing, true); return true;
    case kSave: StartCommand(CPhasingRun::kSave, false); return true;
    case kStartTest: OnStartTest(); return true;
    case kDisable:
    case kDisableTest: OnDisable(); return true;
    default: return false;
    }
}

// Commands may start only when none is running and no setting waits to be written. The two Disable
// buttons are left out on purpose of this rule, so they are not greyed while a run is going.
void CPP_Phasing::EnableCommands() {
    const bool idle = !Running() && !IsEditing();
    for (int id : {kStart, kSave, kStartTest}) EnableItem(id, idle);
}

// Starts phasing or saving. The sheet is locked only after a successful start, because it is
// CommandEnded that unlocks it and a run that never started has no end to report.
void CPP_Phasing::StartCommand(const char* command, bool moves) {
    if (!m_pDevice || !m_run || Running()) return;
    if (moves) {
        if (m_pDevice->IsOffline()) {
            MessageBox("Feedback sensor phasing is not available in offline mode", kMotionCaption,
                       platform::MB_OK | platform::MB_ICONSTOP);
            return;
        }
        if (!m_pDevice->IsHardwareEnableOn()) {
            MessageBox("Please activate hardware enable before continue", kMotionCaption,
                       platform::MB_OK | platform::MB_ICONSTOP);
            return;
        }
        // Asked last, so nobody is asked to agree to a movement that the checks above would
        // refuse. The answer state in m_silenced is shared with OnStartTest.
        if (!CPolarityTestRun::AskMotionConsent(m_silenced, "feedback sensor phasing", kMotionCaption, GetSafeHwnd()))
            return;
    }
    std::string error;
    if (!m_run->Start(command, moves, moves, &error)) {
        // The error takes the same way as one from a finished run: Refresh puts its first line in
        // the information field.
        m_errorText = error;
        RunRefresh();
        return;
    }
    LockSheet(true);
    EnableCommands();
}

// Checks the drive and the angle, asks for consent, writes the angle and starts the test, in that
// order, so a refused step leaves the later ones undone.
void CPP_Phasing::OnStartTest() {
    if (!m_pDevice || Running()) return;
    if (m_pDevice->IsOffline()) {
        MessageBox("Feedback sensor phasing is not available in offline mode", kMotionCaption,
                   platform::MB_OK | platform::MB_ICONSTOP);
        return;
    }
    if (!m_pDevice->IsHardwareEnableOn()) {
        MessageBox("Please activate hardware enable before continue", kMotionCaption,
                   platform::MB_OK | platform::MB_ICONSTOP);
        return;
    }
    // The angle's whole text must be a number in range before anything is sent.
    double degrees = 0;
    const std::string text = GetItemText(kTestAngle);
    // The cell takes tenths of a degree: 12.5 gives 125. Text that is not a number becomes NAN, so
    // the check below refuses it together with values out of range.
    const double tenths = ParseNumberText(text, &degrees) ? TruncateToWhole(degrees * 10.0) : NAN;
    // The bounds are those of a signed 32-bit value; converting a double beyond them to an integer
    // is undefined in C++.
    if (!std::isfinite(tenths) || tenths >= 2147483648.0 || tenths < -2147483648.0) {
        MessageBox(strprintf("Invalid number '%s'", text.c_str()), kMotionCaption,
                   platform::MB_OK | platform::MB_ICONEXCLAMATION);
        return;
    }
    if (!CPolarityTestRun::AskMotionConsent(m_silenced, "feedback sensor phasing", kMotionCaption, GetSafeHwnd()))
        return;
    // The angle must be in the drive before the test starts. The step through int32_t keeps
    // negative angles: -5 degrees is -50 and goes out as 0xFFFFFFCE.
    if (m_pDevice->WriteValue("SensorPhasingAngleTest", static_cast<uint32_t>(static_cast<int32_t>(tenths))) != 0) {
        m_pDevice->ShowErrorMessage(GetSafeHwnd(), "Error writing test angle", 2, "", "ShowMessage");
        return;
    }
    std::string error;
    if (!m_run->Start(CPhasingRun::kTest, true, true, &error)) {
        m_errorText = error;
        RunRefresh();
        return;
    }
    LockSheet(true);
    EnableCommands();
}

// Only asks the run to disable the drive. The sheet stays locked until the run reports its end,
// and a failure is kept for the next Refresh.
void CPP_Phasing::OnDisable() {
    if (!m_pDevice || !m_run) return;
    if (m_run->Disable() != 0) {
        const std::string details = m_pDevice->LastErrorText();
        m_errorText = details.empty() ? "error writing controlword" : details;
    }
}

// Finishes a command after the run's end message. Taking the outcome with an empty command means
// there is nothing to report, and the lock is then left as it is.
void CPP_Phasing::CommandEnded() {
    if (!m_run || Running()) return;
    const PhasingOutcome outcome = m_run->TakeOutcome();
    if (outcome.command.empty()) return;
    // Unlocked before the message box below, so the sheet does not stay locked while the box waits
    // for an answer.
    LockSheet(false);
    EnableCommands();
    // A failure goes to the information field. On success only saving gets a message, since
    // phasing and test show their result in the phasing status and angle error.
    if (outcome.result != 0)
        m_errorText = outcome.message;
    else if (outcome.command == CPhasingRun::kSave)
        MessageBox("Saving feedback sensor phasing completed", "Feedback sensor phasing",
                   platform::MB_OK | platform::MB_ICONINFORMATION);
    RunRefresh();
}

LRESULT CPP_Phasing::OnMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == CPhasingRun::kEndedMessage) {
        CommandEnded();
        return 0;
    }
    return CSetupPage::OnMessage(message, wParam, lParam);
}

// Writes the user settings in three passes: choose those that apply, check all their texts, then
// send them as one group. One invalid text stops the whole write before anything is sent.
void CPP_Phasing::Write() {
    if (!m_pDevice) return;
    struct Setting {
        int id;
        const char* cell;
        double scale;
        const char* error;
    } settings[] = {{kResolution, "SensorResolutionExtern", 1.0, "Sensor resolution write error"},
                    {kOffset, "SensorPhasingOffsetExtern", 10.0, "Sensor phasing offset write error"},
                    {kWindow, "PulseAlignWindowExtern", 1.0, "Validation window write error"}};
    std::vector<const Setting*> written;
    for (const Setting& s : settings)
        if (InUse(s.cell) && IsItemEnabled(s.id)) written.push_back(&s);
    // Values nobody gave are never written: every text is checked first.
    std::vector<uint32_t> values;
    for (const Setting* s : written) {
        double value = 0;
        const std::string text = GetItemText(s->id);
        // A plain number drops its fraction as typed; a scaled one may land a hair below its whole number.
        const double raw = !ParseNumberText(text, &value) ? NAN
                           : s->scale == 1.0              ? std::trunc(value)
                                                          : TruncateToWhole(value * s->scale);
        // The range covers signed and unsigned 32-bit values, from -2147483648 to 4294967295,
        // because the same check serves resolution, offset and window.
        if (!std::isfinite(raw) || raw >= 4294967296.0 || raw < -2147483648.0) {
            MessageBox(strprintf("Invalid number '%s'", text.c_str()), "Write",
                       platform::MB_OK | platform::MB_ICONEXCLAMATION);
            SetFocusItem(s->id);
            return;
        }
        // The conversion goes through int64_t, which holds the whole range, and then wraps to 32
        // bits: an offset of -12.5 is -125 and becomes 0xFFFFFF83.
        values.push_back(static_cast<uint32_t>(static_cast<int64_t>(raw)));
    }
    // Sized in full before the loop below, since the group is given pointers into this vector and
    // into the values; growing either before the group has run would leave them dangling.
    std::vector<int> results(written.size(), 0);
    // The default group belongs to the device, so it is emptied before use, and again afterwards
    // so that no pointers to these local vectors remain in it.
    m_pDevice->ClearDefaultGroup();
    for (size_t i = 0; i < written.size(); ++i) m_pDevice->AddWriteItem(written[i]->cell, &values[i], 4, &results[i]);
    const int executed = m_pDevice->ExecuteDefaultGroup();
    m_pDevice->ClearDefaultGroup();
    bool failed = false;
    for (size_t i = 0; i < written.size(); ++i) {
        // The item's own result counts first; if it is 0 but the group as a whole failed, the
        // group's code is used. With executed = 5 and a result of 0 the setting still counts as
        // failed.
        if ((executed != 0 && results[i] == 0 ? executed : results[i]) != 0) {
            m_pDevice->ShowErrorMessage(GetSafeHwnd(), written[i]->error, 1, "", "ShowMessage");
            failed = true;
            continue;
        }
        // The cell takes over the written value at once, so a Refresh before the next reading does
        // not put the old value back in the field.
        ReadCell(written[i]->cell).SetValue(values[i]);
        MarkWritten();
    }
    // A refused setting stays in edit mode for another Write or Cancel.
    if (!failed) SetEditMode(false);
}

void CPP_Phasing::OnDestroy() {
    // Released before the base class handles the destruction, because the run holds on to the
    // window handle it was created with.
    m_run.reset();
    CSetupPage::OnDestroy();
}

}  // namespace drivesetup
