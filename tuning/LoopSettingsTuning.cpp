/*
 * Shows the gains and filters of a drive's position, velocity and current loops, lets the user
 * edit them and writes them back. Tables tie the controls to cached cells, and both Refresh and
 * Write walk them. While m_monitoring is true, a timer copies the cells into the controls through
 * Refresh. The first user change goes through OnEditChange to SetEditMode, which stops the timer
 * and locks the sheet; a successful Write switches back. m_refreshed is false while Refresh fills
 * the controls, so that its own changes do not count as edits.
 */
#include "tuning/LoopSettingsTuning.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QSlider>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdlib>
#include <optional>
#include <tuple>
#include <vector>

#include "device/description/DescriptionTables.h"
#include "device/tuning/LoopBandwidth.h"
#include "device/tuning/LoopSettingsPlan.h"
#include "device/tuning/TuningCells.h"
#include "device/values/NumberText.h"
#include "device/tesk/Tesk.h"
#include "device/values/UnitConversion.h"
#include "device/values/ValueText.h"
#include "platform/StrPrintf.h"
#include "platform/UserPrompt.h"
#include "xml/XmlDocument.h"

using ui::ItemKind;
using Self = CPP_LoopSettingsTuning;

namespace {

constexpr int kFieldMinWidth = 60, kFieldMaxWidth = 100, kSliderMinWidth = 110;

// Selects how Refresh turns a raw cell into text. Thousandths divides by 1000, so a raw 1250
// appears as "1.250"; DeadBand goes through the user's position units, and Inertia through a
// scaled format that depends on whether inertia is relative to the motor.
enum class Shown { Integer, Thousandths, DeadBand, Inertia };

// A field of the page and the cached cell it shows.
struct FieldRow {
    int id;
    // This name is also the key under which Write hands over the field's text, and the name it
    // looks for in a refusal to find the field to focus.
    const char* cell;
    Shown shown;
};
// Refresh fills the fields in this order. KVp has to stay ahead of the velocity stand-still field,
// because a new KVp text resets the maximum of the stand-still slider, and the stand-still text
// that follows is placed on that range.
constexpr FieldRow kFields[] = {
    {Self::kKPp, "KP_High_Position", Shown::Integer},
    {Self::kKVff, "KFF_Velocity", Shown::Thousandths},
    {Self::kPositionStandStillField, "KP_Low_Position", Shown::Integer},
    {Self::kDeadBand, "PositionErrorDeadBand", Shown::DeadBand},
    {Self::kKVp, "KP_High_Speed", Shown::Integer},
    {Self::kKVi, "KI_High_Speed", Shown::Integer},
    {Self::kKVd, "SpeedGainKD", Shown::Integer},
    {Self::kKVdFilter, "FilterFactorSpeedD", Shown::Integer},
    {Self::kKAff, "KFF_Acceleration", Shown::Thousandths},
    {Self::kVelocityStandStillField, "LowSpeedGain", Shown::Integer},
    {Self::kFilter1Frequency, "SpeedFreqFilter", Shown::Integer},
    {Self::kFilter2Frequency, "SpeedFreqFilter2", Shown::Integer},
    {Self::kFilter3Frequency, "SpeedFreqFilter3", Shown::Integer},
    {Self::kSensorFrequency, "SensorFreqFilter", Shown::Integer},
    {Self::kObserver, "ATONaturalFrequency", Shown::Integer},
    {Self::kKCpQ, "KP_IQ", Shown::Integer},
    {Self::kKCiQ, "KI_IQ", Shown::Integer},
    {Self::kKCpD, "KP_ID", Shown::Integer},
    {Self::kKCiD, "KI_ID", Shown::Integer},
    {Self::kCFilterFrequency, "KC_FreqFilter", Shown::Integer},
    {Self::kKcqReduction, "KCq_Reduction", Shown::Thousandths},
    {Self::kInertia, "Estimated_Inertia", Shown::Inertia},
    {Self::kReduction, "Estimated_Inertia_Reduction", Shown::Thousandths},
};

// A combo box whose entries carry the raw cell value as item data. The flag picks the index map
// that Refresh uses to get from a value back to an entry.
struct ListRow {
    int id;
    const char* cell;
    bool degauss;  // the "DegaussFilter" list, else "SpeedFilter"
};
constexpr ListRow kLists[] = {
    {Self::kFilter1Type, "SpeedTypeFilter", false},  {Self::kFilter2Type, "SpeedTypeFilter2", false},
    {Self::kFilter3Type, "SpeedTypeFilter3", false}, {Self::kSensorType, "SensorTypeFilter", false},
    {Self::kCFilterType, "KC_TypeFilter", false},    {Self::kFieldWeakening, "DegaussTypeFilter", true},
};

struct CheckRow {
    int id;
    const char* cell;
    uint32_t bit;  // 0: the whole cell
};
// These three checks share the EnableCrossDecoupling cell. A value of 0x09, for example, has 0x08
// and 0x01 set, so predictive measure and EMF compensation are checked while KC_Q reduction is
// not.
constexpr uint32_t kEmfBit = 0x01, kPredictiveBit = 0x08, kKcqBit = 0x10;
constexpr CheckRow kChecks[] = {
    {Self::kClosePosition, "Enable_KPP", 0},
    {Self::kPositionStandStill, "Enable_Switch_KPP", 0},
    {Self::kAccelerationLimit, "EnableAccelerationLimit", 0},
    {Self::kVelocityStandStill, "Enable_Switch_KV", 0},
    {Self::kKcqReductionEnable, "EnableCrossDecoupling", kKcqBit},
    {Self::kPredictiveMeasure, "EnableCrossDecoupling", kPredictiveBit},
    {Self::kEmfCompensation, "EnableCrossDecoupling", kEmfBit},
};

}  // namespace

CPP_LoopSettingsTuning::CPP_LoopSettingsTuning(CTesk& device, ISheetHost& host, QWidget* parent)
    : ui::Dialog(parent), m_device(device), m_host(host) {
    setWindowTitle(QStringLiteral("Loops settings"));
    // Build must come first: SetUp fills, hides and enables controls that Build creates, and sets
    // ranges on sliders it looks up by id.
    Build();
    SetUp();
}

// Covers a page that is destroyed without OnDestroy; after an earlier stop the call finds both
// flags cleared and does nothing.
CPP_LoopSettingsTuning::~CPP_LoopSettingsTuning() { StopMonitor(); }

// Gives a usable reference even for a name that the read set does not know, so callers need no
// null check. All such names share one static placeholder, so nothing that belongs to a particular
// cell can be kept in it.
CParamDw& CPP_LoopSettingsTuning::Cached(const std::string& name) {
    static CParamDw none;
    CParamDw* cell = m_device.ReadSetCell(name);
    return cell ? *cell : none;
}

// Asks the dictionary, not the cache: a result of 0 means that the cell exists, whether or not it
// has been read yet.
bool CPP_LoopSettingsTuning::HasCell(const char* name) {
    bool isSigned = false;
    uint32_t size = 0;
    return m_device.GetCellInfo(name, &isSigned, &size, nullptr) == 0;
}

QSlider* CPP_LoopSettingsTuning::Slider(int id) const { return Item<QSlider>(id); }

// ---------------------------------------------------------------------------------------------
// Building

void CPP_LoopSettingsTuning::Build() {
    // Fields as wide as the drive's numbers, not as their column.
    auto edit = [this](int id) {
        QWidget* field = CreateControl(ItemKind::Edit, id);
        field->setMinimumWidth(kFieldMinWidth);
        field->setMaximumWidth(kFieldMaxWidth);
        return field;
    };
    // A label gets an id only when later code has to change its text or hide it; the others are
    // plain labels that cannot be found through the item functions.
    auto label = [this](const char* text, int id = -1) {
        return id > 0 ? CreateControl(ItemKind::Static, id, text) : new QLabel(QString::fromUtf8(text), this);
    };
    auto readOnly = [this](int id) {
        QWidget* field = CreateControl(ItemKind::Edit, id, "", ui::ItemReadOnly);
        field->setMaximumWidth(kFieldMaxWidth);
        return field;
    };
    auto slider = [this](int id) {
        auto* made = new QSlider(Qt::Horizontal, this);
        made->setMinimumWidth(kSliderMinWidth);
        // Registration is what lets Slider(id) find the widget later; the slider is made here
        // directly instead of through CreateControl.
        RegisterItem(id, made);
        return made;
    };
    // Returns the box and hands its new grid out through the pointer. Callers reuse g for the main
    // groups and s for the nested ones, so a group has to be filled before the same pointer is
    // passed in again.
    auto group = [this](const char* title, QGridLayout** grid) {
        auto* box = new QGroupBox(QString::fromUtf8(title), this);
        *grid = new QGridLayout(box);
        return box;
    };
    // A stand-still group: its "Enable" and field, then the slider between its two words.
    auto standStill = [&](QGridLayout* grid, int enable, int field, int sliderId) {
        grid->addWidget(CreateControl(ItemKind::CheckBox, enable, "Enable"), 0, 0);
        grid->addWidget(edit(field), 0, 2);
        auto* line = new QHBoxLayout;
        line->addWidget(label("Stability"));
        line->addWidget(slider(sliderId), 1);
        line->addWidget(label("Stiffness"));
        grid->addLayout(line, 1, 0, 1, 3);
    };
    // Extra height goes below a group's rows.
    auto close = [](QGridLayout* grid) { grid->setRowStretch(grid->rowCount(), 1); };

    auto* top = new QGridLayout(this);
    QGridLayout* g = nullptr;

    // Position loop
    QGroupBox* position = group("Position loop", &g);
    g->addWidget(label("KPp:"), 0, 0);
    g->addWidget(edit(kKPp), 0, 1);
    g->addWidget(label("KVff:"), 1, 0);
    g->addWidget(edit(kKVff), 1, 1);
    g->addWidget(CreateControl(ItemKind::CheckBox, kClosePosition, "Close position loop"), 2, 0, 1, 3);
    QGridLayout* s = nullptr;
    QGroupBox* positionStill = group("Position stand still", &s);
    standStill(s, kPositionStandStill, kPositionStandStillField, kPositionStandStillSlider);
    g->addWidget(positionStill, 3, 0, 1, 3);
    g->addWidget(label("Position error dead band:", kDeadBandLabel), 4, 0);
    g->addWidget(edit(kDeadBand), 4, 1);
    g->addWidget(label("", kDeadBandUnit), 4, 2);
    g->addWidget(label("Estimated bandwidth:"), 5, 0);
    g->addWidget(readOnly(kPositionBandwidth), 5, 1);
    g->addWidget(label("Hz"), 5, 2);
    g->addWidget(CreateControl(ItemKind::PushButton, kRecalculatePosition, "Recalculate"), 6, 1);
    // The rows used here are 0 to 6, so rowCount() is 7 and the stretch lands on the empty row 7.
    // Calling this before the last row is added would stretch a real row instead.
    close(g);
    top->addWidget(position, 0, 0);

    // Velocity loop
    QGroupBox* velocity = group("Velocity loop", &g);
    // Counts the grid rows as they are added; r++ stands on the last item of a row, so the items
    // before it share the same row number.
    int r = 0;
    for (const auto& [id, text] :
         {std::pair{kKVp, "KVp:"}, {kKVi, "KVi:"}, {kKVd, "KVd:"}, {kKVdFilter, "KVd filter frequency:"}}) {
        g->addWidget(label(text), r, 0);
        g->addWidget(edit(id), r++, 1);
    }
    g->addWidget(CreateControl(ItemKind::CheckBox, kAccelerationLimit, "Enable pseudo acceleration limit"), r++, 0, 1,
                 3);
    g->addWidget(label("KAff:", kKAffLabel), r, 0);
    g->addWidget(edit(kKAff), r++, 1);
    QGroupBox* velocityStill = group("Velocity stand still", &s);
    standStill(s, kVelocityStandStill, kVelocityStandStillField, kVelocityStandStillSlider);
    g->addWidget(velocityStill, r++, 0, 1, 3);
    QGroupBox* filters = group("V filters", &s);
    int f = 0;
    for (const auto& [type, frequency, text] :
         {std::tuple{kFilter1Type, kFilter1Frequency, "1:"}, std::tuple{kFilter2Type, kFilter2Frequency, "2:"},
          std::tuple{kFilter3Type, kFilter3Frequency, "3:"}, std::tuple{kSensorType, kSensorFrequency, "Sensor:"}}) {
        s->addWidget(label(text), f, 0);
        s->addWidget(CreateControl(ItemKind::ComboBox, type), f, 1);
        s->addWidget(label("Frequency:"), f, 2);
        s->addWidget(edit(frequency), f, 3);
        s->addWidget(label("Hz"), f++, 4);
    }
    g->addWidget(filters, r++, 0, 1, 3);
    g->addWidget(label("Angle observer bandwidth"), r, 0);
    g->addWidget(edit(kObserver), r, 1);
    g->addWidget(label("Hz"), r++, 2);
    g->addWidget(label("Estimated bandwidth"), r, 0);
    g->addWidget(readOnly(kVelocityBandwidth), r, 1);
    g->addWidget(label("Hz"), r++, 2);
    g->addWidget(CreateControl(ItemKind::PushButton, kRecalculateVelocity, "Recalculate"), r, 1);
    close(g);
    // Spans both rows of the page grid, which leaves row 1 free in columns 0 and 2 for the inertia
    // column and the command buttons.
    top->addWidget(velocity, 0, 1, 2, 1);

    // Current loop
    QGroupBox* current = group("Current loop", &g);
    r = 0;
    for (const auto& [id, text] :
         {std::pair{kKCpQ, "KCp_Q:"}, {kKCiQ, "KCi_Q:"}, {kKCpD, "KCp_D:"}, {kKCiD, "KCi_D:"}}) {
        g->addWidget(label(text), r, 0);
        g->addWidget(edit(id), r++, 1);
    }
    QGroupBox* cFilter = group("C filter", &s);
    s->addWidget(label("Type:"), 0, 0);
    s->addWidget(CreateControl(ItemKind::ComboBox, kCFilterType), 0, 1);
    s->addWidget(label("Frequency:"), 0, 2);
    s->addWidget(edit(kCFilterFrequency), 0, 3);
    s->addWidget(label("Hz"), 0, 4);
    g->addWidget(cFilter, r++, 0, 1, 3);
    QGroupBox* kcq = group("KC_Q reduction", &s);
    s->addWidget(CreateControl(ItemKind::CheckBox, kKcqReductionEnable, "Enable"), 0, 0);
    s->addWidget(slider(kKcqReductionSlider), 0, 1);
    s->addWidget(edit(kKcqReduction), 0, 2);
    g->addWidget(kcq, r++, 0, 1, 3);
    g->addWidget(CreateControl(ItemKind::CheckBox, kPredictiveMeasure, "Enable predictive measure"), r++, 0, 1, 3);
    g->addWidget(CreateControl(ItemKind::CheckBox, kEmfCompensation, "Enable EMF compensation"), r++, 0, 1, 3);
    g->addWidget(label("Estimated bandwidth:"), r, 0);
    g->addWidget(readOnly(kCurrentBandwidth), r, 1);
    g->addWidget(label("Hz"), r++, 2);
    g->addWidget(CreateControl(ItemKind::PushButton, kRecalculateCurrent, "Recalculate"), r, 1);
    close(g);
    top->addWidget(current, 0, 2);

    // Inertia and field weakening below the position loop, the commands below the current loop.
    auto* left = new QVBoxLayout;
    QGroupBox* inertia = group("Total estimated inertia", &g);
    g->addWidget(edit(kInertia), 0, 0);
    g->addWidget(label("", kInertiaUnit), 0, 1);
    g->setColumnStretch(1, 1);
    left->addWidget(inertia);
    QGroupBox* reduction = group("Reduction factor", &g);
    g->addWidget(edit(kReduction), 0, 0);
    g->addWidget(slider(kReductionSlider), 0, 1);
    left->addWidget(reduction);
    QGroupBox* weakening = group("Field weakening", &g);
    g->addWidget(CreateControl(ItemKind::ComboBox, kFieldWeakening), 0, 0);
    left->addWidget(weakening);
    left->addStretch(1);
    top->addLayout(left, 1, 0);
    auto* commands = new QVBoxLayout;
    for (const auto& [id, text] : {std::pair{kRecalculateAll, "Recalculate all loops"},
                                   {kLoadPermanent, "Load loops parameters from permanent memory"},
                                   {kEndTuning, "End actual tuning command"},
                                   {kTuning, "Tuning"}})
        commands->addWidget(CreateControl(ItemKind::PushButton, id, text));
    commands->addStretch(1);
    top->addLayout(commands, 1, 2);
    top->setRowStretch(1, 1);

    // Starting states only. SetUp shows the load button when the drive has a way to load, and
    // enables the second filter when its type cell exists.
    ShowItem(kLoadPermanent, false);
    EnableItem(kFilter2Type, false);
    EnableItem(kFilter2Frequency, false);

    // Slider to field on release; both enter edit mode first.
    auto released = [this](int sliderId, int field, bool thousandths) {
        QSlider* moved = Slider(sliderId);
        // Only the release of the handle is connected, not each value change. Setting a slider
        // from code, as OnCommand does after a text change, therefore does not write back into the
        // field.
        connect(moved, &QSlider::sliderReleased, this, [this, moved, field, thousandths] {
            // Has to run before the text is set: entering edit mode stops the refresh timer, which
            // could otherwise replace the new text with the cached value.
            OnEditChange();
            SetItemText(field,
                        thousandths ? device::ReductionText(moved->value()) : device::StandStillText(moved->value()));
        });
    };
    released(kPositionStandStillSlider, kPositionStandStillField, false);
    released(kVelocityStandStillSlider, kVelocityStandStillField, false);
    released(kReductionSlider, kReduction, true);
    released(kKcqReductionSlider, kKcqReduction, true);
}

// Fills the given combo boxes with the same entries and records which index belongs to which raw
// value. One map serves all the boxes, which works because they are emptied first and then filled
// in the same order.
void CPP_LoopSettingsTuning::FillList(const char* list, std::initializer_list<int> ids, std::map<uint32_t, int>* map) {
    std::vector<std::string> titles, values;
    CDescriptionTables::GetSetupList(nullptr, m_device.m_dataElement, list, &titles, &values);
    for (int id : ids) ResetContent(id);
    for (size_t i = 0; i < titles.size(); ++i) {
        // A title without a matching value counts as 0. The value later passes through uint32_t,
        // so a negative entry such as "-1" is stored as 4294967295, the form in which a cell would
        // hold it.
        const long value = std::strtol(i < values.size() ? values[i].c_str() : "0", nullptr, 10);
        int index = -1;
        for (int id : ids) {
            const int at = AddString(id, titles[i]);
            SetItemData(id, at, static_cast<intptr_t>(static_cast<uint32_t>(value)));
            // Only the index from the first box is kept, since the others are filled alike.
            if (index < 0) index = at;
        }
        // emplace keeps an existing key, so when two titles have the same value, the cell shows as
        // the first of them.
        map->emplace(static_cast<uint32_t>(value), index);
    }
    // Leaves the boxes without a choice until a valid cell is shown, so an unread value is not
    // mistaken for the first entry.
    for (int id : ids) SetCurSel(id, -1);
}

void CPP_LoopSettingsTuning::SetUp() {
    // Fits the built page to this drive: it fills the lists, then hides or disables controls whose
    // cells the dictionary lacks, and sets units and slider ranges. It reads no cell values; that
    // waits for the first show.
    FillList("SpeedFilter", {kFilter1Type, kFilter2Type, kFilter3Type, kCFilterType, kSensorType}, &m_speedFilterIndex);
    FillList("DegaussFilter", {kFieldWeakening}, &m_degaussFilterIndex);

    // The optional controls, as the dictionary has their cells.
    if (HasCell("SpeedTypeFilter2")) {
        EnableItem(kFilter2Type, true);
        EnableItem(kFilter2Frequency, true);
        const bool closeLoop = HasCell("Enable_KPP");
        ShowItem(kClosePosition, closeLoop);
        // Marks the cell as not valid so that Refresh leaves the hidden check box alone.
        if (!closeLoop) Cached("Enable_KPP").SetStatus(kStatusMissing);
    }
    const bool filter3 = HasCell("SpeedTypeFilter3");
    EnableItem(kFilter3Type, filter3);
    EnableItem(kFilter3Frequency, filter3);
    // One cell decides for the pair here: the type list and the frequency field are both enabled
    // by the presence of the frequency cell.
    const bool sensor = HasCell("SensorFreqFilter");
    EnableItem(kSensorType, sensor);
    EnableItem(kSensorFrequency, sensor);
    const bool cFilter = HasCell("KC_FreqFilter");
    EnableItem(kCFilterType, cFilter);
    EnableItem(kCFilterFrequency, cFilter);
    const bool deadBand = HasCell("PositionErrorDeadBand");
    for (int id : {kDeadBandLabel, kDeadBand, kDeadBandUnit}) ShowItem(id, deadBand);
    ShowItem(kAccelerationLimit, HasCell("EnableAccelerationLimit"));
    const bool kaff = HasCell("KFF_Acceleration");
    ShowItem(kKAffLabel, kaff);
    ShowItem(kKAff, kaff);
    ShowItem(kVelocityStandStill, HasCell("Enable_Switch_KV"));
    EnableItem(kKVd, HasCell("SpeedGainKD"));
    EnableItem(kObserver, HasCell("ATONaturalFrequency"));
    const bool kcq = HasCell("KCq_Reduction");
    for (int id : {kKcqReduction, kKcqReductionSlider, kKcqReductionEnable}) EnableItem(id, kcq);
    const bool crossDecoupling = HasCell("EnableCrossDecoupling");
    EnableItem(kPredictiveMeasure, crossDecoupling);
    EnableItem(kEmfCompensation, crossDecoupling);
    const bool reduction = HasCell("Estimated_Inertia_Reduction");
    EnableItem(kReduction, reduction);
    EnableItem(kReductionSlider, reduction);
    ShowItem(kLoadPermanent, LoadButtonShown());

    // The position stand-still maximum from the description, else the default.
    m_standStillMax = device::kDefaultStandStillMax;
    // The default stays in force when there is no description or it lacks this node. The result
    // serves both as the slider's range and as the limit when OnCommand turns field text into a
    // slider position.
    if (const CXmlNode* root = m_device.m_dataElement)
        if (const CXmlNode* loop = root->FindChild("DRIVE_SETUP\\LOOP_SETTINGS_TUNING\\POSITION_LOOP"))
            m_standStillMax = static_cast<int>(loop->GetAttributeLong("StandStillMaxValue", m_standStillMax));
    Slider(kPositionStandStillSlider)->setRange(0, m_standStillMax);

    // The unit has to follow the same flag that Refresh uses to format the inertia, or the number
    // and its unit would disagree.
    SetItemText(kInertiaUnit, m_device.m_relativeInertia ? "x motor inertia" : "g cm\u00B2");
    SetItemText(kDeadBandUnit, m_device.Units().GetUnitName("PositionUnits"));
    Slider(kReductionSlider)->setRange(0, device::kReductionSliderMax);
    Slider(kKcqReductionSlider)->setRange(0, device::kReductionSliderMax);
    // Only a first range; KvpSetsVelocityMaximum replaces it with the current KVp.
    Slider(kVelocityStandStillSlider)->setRange(0, device::kDefaultStandStillMax);
}

// True when OnLoadFromPermanentMemory has a route to use: the system manager or the GestEEprom
// cell. A change to those routes has to be made here too.
bool CPP_LoopSettingsTuning::LoadButtonShown() { return m_device.m_hasSystemManager || HasCell("GestEEprom"); }

// ---------------------------------------------------------------------------------------------
// Reading and showing

void CPP_LoopSettingsTuning::FirstRead() {
    // Reads the page's cells once in two batches. The second batch depends on the drive: the loop
    // period is read only for certain device kinds, and the bandwidths come either ready from the
    // drive or as inputs for an estimate. The cells that stand for the unused choice are marked
    // missing.
    const bool drivePeriod = device::UsesFirstCurrentSet(m_device.m_deviceKind);
    const bool driveBandwidths = HasCell("PositionLoopBWEstimated");
    std::vector<std::string> second;
    if (drivePeriod) second.push_back("CurrentLoopPeriod");
    for (const char* cell : driveBandwidths ? std::vector<const char*>(std::begin(device::kTuningDriveBandwidths),
                                                                       std::end(device::kTuningDriveBandwidths))
                                            : std::vector<const char*>(std::begin(device::kTuningEstimationInputs),
                                                                       std::end(device::kTuningEstimationInputs)))
        second.push_back(cell);
    for (const char* cell : device::kTuningSecondCells) second.push_back(cell);
    if (!drivePeriod) Cached("CurrentLoopPeriod").SetStatus(kStatusMissing);
    if (!driveBandwidths) Cached("PositionLoopBWEstimated").SetStatus(kStatusMissing);

    auto batch = [this](const std::vector<std::string>& names) {
        // Both vectors get their full size before any address is taken, because the group is given
        // pointers into them and growing a vector would move its elements.
        std::vector<uint32_t> values(names.size(), 0);
        std::vector<int> results(names.size(), 0);
        m_device.ClearDefaultGroup();
        for (size_t i = 0; i < names.size(); ++i) m_device.AddReadItem(names[i].c_str(), &values[i], 4, &results[i]);
        const int executed = m_device.ExecuteDefaultGroup();
        // Empties the shared default group again, so that it does not keep items that point into
        // vectors about to go out of scope.
        m_device.ClearDefaultGroup();
        for (size_t i = 0; i < names.size(); ++i) {
            CParamDw& cell = Cached(names[i]);
            // A value counts only if the whole group ran and its own item succeeded. After a
            // failure the cell keeps its old value but is marked missing, so Refresh does not show
            // it.
            const bool read = executed == 0 && results[i] == 0;
            if (read) cell.SetValue(values[i]);
            cell.SetStatus(read ? kStatusValid : kStatusMissing);
        }
    };
    batch({std::begin(device::kTuningFirstCells), std::end(device::kTuningFirstCells)});
    batch(second);
    // A dictionary without `Enable_KPP` beside the second filter has no such cell to show.
    if (HasCell("SpeedTypeFilter2") && !HasCell("Enable_KPP")) Cached("Enable_KPP").SetStatus(kStatusMissing);
}

// Leaves the field under the cursor alone and writes only a text that differs, which spares the
// user a disturbed selection and OnCommand a needless change notification.
void CPP_LoopSettingsTuning::ShowText(int id, int focus, const std::string& text) {
    if (focus == id) return;
    if (GetItemText(id) != text) SetItemText(id, text);
}

void CPP_LoopSettingsTuning::ShowList(int id, const std::string& cell, int focus, const std::map<uint32_t, int>& map) {
    const CParamDw& c = Cached(cell);
    if (!c.IsValid() || focus == id) return;
    auto found = map.find(c.GetValue());
    // A value that is not in the list clears the selection instead of leaving the previous choice
    // on screen; Write then passes on an empty choice for that cell.
    const int index = found == map.end() ? -1 : found->second;
    if (GetCurSel(id) != index) SetCurSel(id, index);
}

void CPP_LoopSettingsTuning::Refresh() {
    // Write sets this to 2, so the next two calls return here and the third is the first to
    // overwrite the controls from the cache.
    if (m_skipTicks > 0) {
        --m_skipTicks;
        return;
    }
    // From here to the end OnEditChange does nothing. Without this, the texts set below would put
    // the page into edit mode and stop its own monitoring.
    m_refreshed = false;
    const int focus = GetFocusItem();
    for (const FieldRow& row : kFields) {
        const CParamDw& cell = Cached(row.cell);
        // A cell that was not read keeps what the field shows, and a focused field is skipped so
        // that a tick does not overwrite what the user is about to edit.
        if (!cell.IsValid() || focus == row.id) continue;
        std::string text;
        switch (row.shown) {
        case Shown::Integer: text = strprintf("%d", static_cast<int32_t>(cell.GetValue())); break;
        case Shown::Thousandths: text = strprintf("%.3f", cell.GetValue() / 1000.0); break;
        case Shown::DeadBand:
            m_device.Units().FormatRaw(kQuantityPosition, static_cast<int32_t>(cell.GetValue()), &text, true);
            break;
        case Shown::Inertia:
            FormatScaledValue(static_cast<int32_t>(cell.GetValue()), &text, m_device.m_relativeInertia ? "D" : "M",
                              m_device.m_relativeInertia ? 1 : 0, 4, 10);
            break;
        }
        ShowText(row.id, focus, text);
    }
    for (const ListRow& row : kLists)
        ShowList(row.id, row.cell, focus, row.degauss ? m_degaussFilterIndex : m_speedFilterIndex);
    for (const CheckRow& row : kChecks) {
        const CParamDw& cell = Cached(row.cell);
        if (!cell.IsValid()) continue;
        // A row without a bit tests the whole cell, so any value other than 0 checks the box. With
        // a bit, only that bit counts: 0x09 & 0x10 is 0, which leaves KC_Q reduction unchecked.
        const int state = (row.bit ? cell.GetValue() & row.bit : cell.GetValue()) != 0 ? 1 : 0;
        if (IsItemChecked(row.id) != state) CheckItem(row.id, state);
    }
    // When no texts can be given for this drive, the three bandwidth fields keep their present
    // contents.
    if (const auto texts = device::LoopBandwidthTexts(m_device.ReadSet().AutoCalibration, m_device.m_deviceKind)) {
        const int ids[] = {kPositionBandwidth, kVelocityBandwidth, kCurrentBandwidth};
        for (size_t i = 0; i < 3; ++i)
            if (GetItemText(ids[i]) != (*texts)[i]) SetItemText(ids[i], (*texts)[i]);
    }
    m_refreshed = true;
}

void CPP_LoopSettingsTuning::OnTimer(uintptr_t timerId) {
    if (timerId == kRefreshTimer) Refresh();
}

void CPP_LoopSettingsTuning::StartMonitor() {
    // May be called repeatedly: the tuning groups are requested once per page and the timer is set
    // only if it is not running. The page's own bit is given up again in StopMonitor.
    if (!m_tuningUser) {
        m_device.StartTuningGroups(kTuningUserBit);
        m_tuningUser = true;
    }
    m_monitoring = true;
    if (!m_timerRunning) m_timerRunning = SetTimer(kRefreshTimer, kRefreshMs);
}

void CPP_LoopSettingsTuning::StopMonitor() {
    // Leaves m_monitoring as it is. That lets OnShowWindow tell a page that was merely hidden,
    // which resumes, from one with pending edits, which must not.
    if (m_timerRunning) KillTimer(kRefreshTimer);
    m_timerRunning = false;
    if (m_tuningUser) m_device.StopTuningGroups(kTuningUserBit);
    m_tuningUser = false;
}

void CPP_LoopSettingsTuning::OnShowWindow(bool show) {
    if (!show) {
        StopMonitor();
        return;
    }
    // Reading is put off until the page is first shown, so a page that is never opened costs no
    // traffic with the drive.
    if (m_needsFirstRead) {
        m_needsFirstRead = false;
        if (!m_host.IsDriveSetup()) ShowItem(kTuning, false);
        if (m_device.IsOffline()) {
            // SetCommandButtons returns early when offline, so these buttons stay disabled from
            // here on.
            for (int id : {kRecalculateAll, kTuning, kRecalculatePosition, kRecalculateVelocity, kRecalculateCurrent})
                EnableItem(id, false);
        } else {
            FirstRead();
        }
        // Shows the values at once instead of leaving the controls empty until the first timer
        // tick.
        Refresh();
    }
    // False while an edit is pending, so hiding and showing the page again does not start a
    // refresh over the typed values.
    if (m_monitoring) StartMonitor();
}

void CPP_LoopSettingsTuning::OnDestroy() { StopMonitor(); }

void CPP_LoopSettingsTuning::OnActivate(bool active) {
    // Posted instead of done here, so that focus is dropped once the activation has been handled.
    // With no field focused, Refresh can update all of them.
    if (active) PostMessage(WM_DROP_FOCUS);
}

ui::LRESULT CPP_LoopSettingsTuning::OnMessage(ui::UINT message, ui::WPARAM wParam, ui::LPARAM lParam) {
    if (message == WM_DROP_FOCUS) {
        DropFocus();
        return 0;
    }
    return ui::Dialog::OnMessage(message, wParam, lParam);
}

// ---------------------------------------------------------------------------------------------
// Editing

void CPP_LoopSettingsTuning::OnEditChange() {
    // The common entry for user changes; the test filters out those that Refresh causes itself.
    if (m_refreshed) SetEditMode(true);
}

void CPP_LoopSettingsTuning::KvpSetsVelocityMaximum() {
    double kvp = 0;
    // Text that is not a number, such as a half-typed one, leaves the range as it was.
    if (!ParseNumberText(GetItemText(kKVp), &kvp)) return;
    QSlider* s = Slider(kVelocityStandStillSlider);
    // Keeps the slider from going above KVp. Qt pulls the current value down with the maximum:
    // with KVp at 500 and the slider at 800 the value becomes 500, and a field that still reads
    // 800 is then rewritten from it below.
    s->setMaximum(static_cast<int>(std::clamp(kvp, 0.0, 2147483647.0)));
    double still = 0;
    if (ParseNumberText(GetItemText(kVelocityStandStillField), &still) && still > s->value())
        SetItemText(kVelocityStandStillField, device::StandStillText(s->value()));
}

bool CPP_LoopSettingsTuning::OnCommand(int id, int notification) {
    using namespace ui;
    // Turns control notifications into commands, edits and slider moves. True means handled; ids
    // and notifications not known here give false.
    if (notification == BN_CLICKED) {
        switch (id) {
        case kRecalculatePosition: OnRecalculatePosition(); return true;
        case kRecalculateVelocity: OnRecalculateVelocity(); return true;
        case kRecalculateCurrent: OnRecalculateCurrent(); return true;
        case kRecalculateAll: OnRecalculateAll(); return true;
        case kLoadPermanent: OnLoadFromPermanentMemory(); return true;
        case kEndTuning: OnEndTuningCommand(); return true;
        case kTuning: OnTuning(); return true;
        default: break;
        }
        for (const CheckRow& row : kChecks)
            if (row.id == id) {
                OnEditChange();
                return true;
            }
        return false;
    }
    // While the user types, KVp passes through short-lived values: on the way to 500 it is first
    // 5. The range is therefore adjusted only on leaving the field, so the stand-still gain is not
    // cut to 5.
    if (id == kKVp && notification == EN_KILLFOCUS) {
        KvpSetsVelocityMaximum();
        return true;
    }
    if (notification == EN_CHANGE) {
        // A change while Refresh is filling the page brings a complete value, so the range can
        // follow at once.
        if (id == kKVp && !m_refreshed) {
            KvpSetsVelocityMaximum();
            return true;
        }
        // Stays empty for fields without a slider and for text that gives no position, and then no
        // slider is moved.
        std::optional<int> position;
        if (id == kPositionStandStillField)
            position = device::PositionStandStillSlider(GetItemText(id), m_standStillMax);
        else if (id == kVelocityStandStillField)
            position = device::VelocityStandStillSlider(GetItemText(id), GetItemText(kKVp));
        else if (id == kReduction || id == kKcqReduction)
            position = device::ReductionSlider(GetItemText(id));
        // Does nothing during Refresh, yet the slider below still moves, which is how sliders
        // follow the cached values.
        OnEditChange();
        if (position) {
            // A position exists only for the four fields tested above, so the last branch can
            // stand for KC_Q reduction without naming it.
            const int slider = id == kPositionStandStillField   ? kPositionStandStillSlider
                               : id == kVelocityStandStillField ? kVelocityStandStillSlider
                               : id == kReduction               ? kReductionSlider
                                                                : kKcqReductionSlider;
            Slider(slider)->setValue(*position);
        }
        return true;
    }
    if (notification == CBN_SELCHANGE) {
        OnEditChange();
        return true;
    }
    return false;
}

void CPP_LoopSettingsTuning::SetCommandButtons(bool enable) {
    // Offline the buttons keep the disabled state set on the first show. The button that ends a
    // tuning command is not in the list, so it stays usable while an edit is pending.
    if (m_device.IsOffline()) return;
    for (int id : {kTuning, kRecalculateAll, kRecalculatePosition, kRecalculateVelocity, kRecalculateCurrent})
        EnableItem(id, enable);
    if (LoadButtonShown()) EnableItem(kLoadPermanent, enable);
}

bool CPP_LoopSettingsTuning::SetEditMode(bool editing) {
    if (editing) {
        // m_monitoring already false means that edit mode is on, so further keystrokes end here
        // and do not lock the sheet again.
        if (!m_monitoring) return true;
        m_monitoring = false;
        StopMonitor();
        m_host.LockSheet(true);
        m_host.ShowWrite(true);
        m_host.ShowCancel(true);
        m_device.m_pageEditing = true;
    } else {
        m_host.ShowWrite(false);
        m_host.ShowCancel(false);
        // Set even if the page is hidden; OnShowWindow then starts the monitor when the page
        // appears.
        m_monitoring = true;
        m_host.LockSheet(false);
        if (isVisible()) StartMonitor();
        m_device.m_pageEditing = false;
    }
    // Recalculating or loading would change loop values in the drive behind the user's pending
    // edits, so these commands are off until the edit ends.
    SetCommandButtons(!editing);
    return true;
}

// ---------------------------------------------------------------------------------------------
// Writing

void CPP_LoopSettingsTuning::Write() {
    // Collects the controls, has PlanLoopWrites check them and split them into two groups, then
    // sends the groups in order. Every early return leaves the page in edit mode, so the typed
    // values remain for another try.
    device::LoopSettingsControls controls;
    for (const FieldRow& row : kFields) controls.texts[row.cell] = GetItemText(row.id);
    for (const ListRow& row : kLists) {
        const int index = GetCurSel(row.id);
        controls.choices[row.cell] =
            index < 0 ? std::nullopt : std::optional<uint32_t>(static_cast<uint32_t>(GetItemData(row.id, index)));
    }
    // Rows with a bit are left out because their cell is shared. They go as three separate flags
    // together with the cached value of the whole cell.
    for (const CheckRow& row : kChecks)
        if (row.bit == 0) controls.choices[row.cell] = IsItemChecked(row.id) ? 1u : 0u;
    controls.emfCompensation = IsItemChecked(kEmfCompensation) != 0;
    controls.predictiveMeasure = IsItemChecked(kPredictiveMeasure) != 0;
    controls.kcqReduction = IsItemChecked(kKcqReductionEnable) != 0;
    controls.cachedCrossDecoupling = Cached("EnableCrossDecoupling").GetValue();

    device::LoopPlanContext context;
    // Lets the plan ask for a cell's size and sign without knowing the device; an empty answer
    // means that the dictionary has no such cell.
    context.cell = [this](const std::string& name) -> std::optional<device::LoopCellShape> {
        bool isSigned = false;
        uint32_t size = 0;
        if (m_device.GetCellInfo(name.c_str(), &isSigned, &size, nullptr) != 0) return std::nullopt;
        return device::LoopCellShape{size, isSigned};
    };
    context.deviceKind = m_device.m_deviceKind;
    context.relativeInertia = m_device.m_relativeInertia;
    context.positionToRaw = [this](const std::string& text, int32_t* raw) {
        return m_device.Units().TextToRaw(kQuantityPosition, text, raw);
    };
    const device::LoopWritePlan plan = device::PlanLoopWrites(controls, context);
    // The search below includes the single quotes, so a refusal about 'SpeedFreqFilter2' does not
    // also match the field for SpeedFreqFilter.
    if (!plan.refusal.empty()) {
        // Nothing is sent; the field named is the one to mend.
        for (const FieldRow& row : kFields)
            if (plan.refusal.find(std::string("'") + row.cell + "'") != std::string::npos) SetFocusItem(row.id);
        platform::messageBox(plan.refusal, "Write button", platform::MB_OK | platform::MB_ICONSTOP, GetSafeHwnd());
        return;
    }

    std::vector<uint32_t> values;
    std::vector<int> results;
    const size_t total = plan.first.size() + plan.second.size();
    // Required, not just faster: the group is given the address of each pushed value, and a
    // reallocation would leave those addresses dangling.
    values.reserve(total);
    results.assign(total, 0);
    size_t at = 0;
    auto send = [&](const std::vector<device::LoopWrite>& group) {
        m_device.ClearDefaultGroup();
        for (const device::LoopWrite& w : group) {
            values.push_back(w.value);
            // The index runs on across both groups. With three writes in the first group, the
            // second starts at results[3].
            m_device.AddWriteItem(w.cell.c_str(), &values.back(), 4, &results[at++]);
        }
        const int executed = m_device.ExecuteDefaultGroup();
        m_device.ClearDefaultGroup();
        return executed;
    };
    m_device.ClearDefaultGroup();
    // Polling stays paused across both groups, so each way out from here has to resume it; this is
    // done before an error message can hold up the page.
    m_device.PauseBackgroundPolling();
    // If the first group does not run, the second is not sent at all.
    if (const int executed = send(plan.first); executed != 0) {
        m_device.ResumeBackgroundPolling();
        m_device.ShowErrorMessage(GetSafeHwnd(), strprintf("Error %d writing data", executed), 2);
        return;
    }
    // Set before the second group goes out: the first has already been executed, so the parameters
    // count as modified even if the second fails.
    m_host.SetParametersModified(true);
    // The host program hears that the parameters changed, as from the drive setup pages.
    if (m_device.HostLink().Channel().IsOpen()) m_device.HostLink().SetParamFileModified(true);
    const int executed = send(plan.second);
    m_device.ResumeBackgroundPolling();
    if (executed != 0) {
        m_device.ShowErrorMessage(GetSafeHwnd(), strprintf("Error %d writing data", executed), 2);
        return;
    }
    // Walks the groups in the order they were sent, so i matches the positions that send gave to
    // the results. A group can run while a single item in it fails, which is why each one is
    // checked.
    size_t i = 0;
    for (const auto* group : {&plan.first, &plan.second})
        for (const device::LoopWrite& w : *group) {
            if (results[i] != 0) {
                m_device.ShowErrorMessage(
                    GetSafeHwnd(),
                    strprintf("Error 0x%x writing %s", static_cast<unsigned>(results[i]), w.cell.c_str()), 2);
                return;
            }
            ++i;
        }
    // Holds the written texts on screen for two refresh ticks, so that cached values from before
    // the write do not flash up.
    m_skipTicks = 2;
    SetEditMode(false);
}

// ---------------------------------------------------------------------------------------------
// Commands

void CPP_LoopSettingsTuning::Recalculate(const char* systemCommand, uint32_t regulatorCommand, int errorKind) {
    if (m_device.IsOffline()) return;
    // A drive with a system manager gets the named command; any other gets the number written to
    // its regulator command cell. Only this second route uses errorKind.
    if (m_device.m_hasSystemManager) {
        m_device.SystemManager().Execute(systemCommand, false, 0, false, nullptr);
        return;
    }
    int result = 0;
    {
        // The inner block releases the device lock before an error message is shown, so the lock
        // is not held while the user reads it.
        std::lock_guard lock(m_device.Lock());
        result = m_device.WriteValue("TuningRegulatorCommand", regulatorCommand);
    }
    if (result != 0) m_device.ShowErrorMessage(GetSafeHwnd(), "Write error", errorKind);
}

void CPP_LoopSettingsTuning::OnRecalculatePosition() {
    Recalculate("SYS_CV_TN_POSITION_FACTORY", kRecalculatePositionCommand, 1);
}

void CPP_LoopSettingsTuning::OnRecalculateVelocity() {
    Recalculate("SYS_CV_TN_SPEED_FACTORY", kRecalculateVelocityCommand, 2);
}

void CPP_LoopSettingsTuning::OnRecalculateCurrent() {
    Recalculate("SYS_CV_TN_CURRENT_FACTORY", kRecalculateCurrentCommand, 2);
}

void CPP_LoopSettingsTuning::OnRecalculateAll() { Recalculate("SYS_CV_TN_FACTORY_LOOP", kRecalculateAllCommand, 2); }

void CPP_LoopSettingsTuning::OnLoadFromPermanentMemory() {
    // Uses the same two routes as Recalculate, but with its own cell and command number.
    if (m_device.IsOffline()) return;
    if (m_device.m_hasSystemManager) {
        m_device.SystemManager().Execute("SYS_CV_EE_LOAD_INIT_REG", false, 0, false, nullptr);
        return;
    }
    if (m_device.WriteValue("GestEEprom", kLoadLoopsCommand) != 0)
        m_device.ShowErrorMessage(GetSafeHwnd(), "Load loop parameters error (GestEEprom write error)", 2);
}

void CPP_LoopSettingsTuning::OnEndTuningCommand() {
    // Without a system manager the device's own stop procedure is used, which gets the window
    // handle of this page.
    if (m_device.m_hasSystemManager)
        m_device.SystemManager().Execute("SYS_CV_TUNING_MOVE_END", true, 0, true, nullptr);
    else
        m_device.StopTuningProcedure(GetSafeHwnd());
}

void CPP_LoopSettingsTuning::OnTuning() {
    // The button is already hidden outside the drive setup; the test keeps the command without
    // effect there in any case.
    if (m_host.IsDriveSetup()) m_host.ShowOscilloscope(true, kTuningPageMode, true);
}
