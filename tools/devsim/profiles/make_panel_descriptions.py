#!/usr/bin/env python3
"""Writes the device descriptions that the status panel's profiles play: a servo drive with every
I/O kind, analog scale and error-list form the panel shows (from the shipped VS-120 description), a
supply with brake unit, a voltage regulator (AVR) and a drive of kind 5.

Run from this folder: python3 make_panel_descriptions.py (writes ../../../data/devices/Panel*.xml)."""
import re

OUT = "../../../data/devices/"
MAKER_IDENTITY = 0x56E1C0DE


def oem_proof(software_code, software_version):
    """The client list's "oem" value that the configurator checks against the software code."""
    m = 0xFFFFFFFF
    h = MAKER_IDENTITY ^ ((software_code * 0x9E3779B1) & m)
    h = (((h << 13) | (h >> 19)) & m) ^ ((software_version * 0x85EBCA77) & m)
    h ^= h >> 16
    h = (h * 0x7FEB352D) & m
    h ^= h >> 15
    return (h & 0x7FFFFFFF) or 1


def items(rows, first_id=300, first_address=1000, gap=0, used_ids=()):
    """rows: (name, size, signed, write); one register per 1-2 byte cell, two per 3- or 4-byte cell;
    `gap` free registers after each cell keep the cells out of each other's block transfers; ids the
    base description already gives a cell (`used_ids`) are skipped."""
    out, address, ident = [], first_address, first_id
    for name, size, signed, write in rows:
        while ident in used_ids:
            ident += 1
        # Registers 900, 1100 and 1101 belong to the identification (word order, reply pause).
        while any(r in (900, 1100, 1101) for r in range(address, address + (2 if size >= 3 else 1))):
            address += 1
        sign = ' signed="1"' if signed else ""
        out.append(f'\t\t<ITEM id="{ident}" name="{name}" title="{name}" canaddress="0x{0x4000 + ident:04X}.00" '
                   f'modbusaddress="{address}" size="{size}"{sign} read="1" write="{1 if write else 0}" Restore="-1"/>')
        address += (2 if size >= 3 else 1) + gap
        ident += 1
    return "\n".join(out)


DRIVE_IO = """				<IO_SETTINGS DebounceTime="4">
					<IO VocabularyName="DigIn1Function" Type="Digital" IoMode="IN" Address="1">
						<ELEMENT Code="0" Mode="IN" Name="None"/>
						<ELEMENT Code="1" Mode="IN" Name="Enable" Active="True"/>
					</IO>
					<IO VocabularyName="DigIn2Function" Type="Digital" IoMode="IN" Address="2">
						<ELEMENT Code="0" Mode="IN" Name="Input off" Status="Disabled"/>
						<ELEMENT Code="2" Mode="IN" Name="Negative limit switch"/>
					</IO>
					<IO VocabularyName="DigIo3Function" Type="Digital" IoMode="INOUT" Address="3">
						<ELEMENT Code="0" Mode="IN" Name="Home switch"/>
						<ELEMENT Code="18" Mode="OUT" Name="In position"/>
					</IO>
					<IO VocabularyName="DigOut1Function" Type="Digital" IoMode="OUT" Address="1" Pos="5">
						<ELEMENT Code="0" Mode="OUT" Name="Free output"/>
						<ELEMENT Code="16" Mode="OUT" Name="Drive ready"/>
					</IO>
					<IO VocabularyName="DigOut2Function" Type="Digital" IoMode="OUT" Address="2" Pos="6">
						<ELEMENT Code="0" Mode="OUT" Name="Free output"/>
						<ELEMENT Code="16" Mode="OUT" Name="Drive ready"/>
					</IO>
					<IO VocabularyName="AnalogIn1" Type="Analog" IoMode="IN" Address="1" HwName="Speed ref.:">
						<ELEMENT Code="32" Mode="IN" Name="Speed reference" ua="V" DeviceMin="0" DeviceMax="1000" DisplayMax="10" DisplayMin="0.0"/>
					</IO>
					<IO VocabularyName="AnalogIn2" Type="Analog" IoMode="IN" Address="2" HwName="Torque ref.:">
						<ELEMENT Code="33" Mode="IN" Name="Torque reference" ua="%" DeviceMin="-1000" DeviceMax="1000" DivMult="10" DivMultType="D"/>
					</IO>
					<IO VocabularyName="AnalogOut1" Type="Analog" IoMode="OUT" Address="1" HwName="Monitor out:">
						<ELEMENT Code="40" Mode="OUT" Name="Monitor" ua="V" DeviceMin="-1000" DeviceMax="1000" DisplayMax="0.01" DisplayMin="M"/>
					</IO>
					<IO VocabularyName="AnalogIn3" Type="Analog" IoMode="IN" Address="3" HwName="Unscaled in:">
						<ELEMENT Code="34" Mode="IN" Name="Unscaled" ua="V" DeviceMin="500" DeviceMax="500" DisplayMax="10" DisplayMin="0.0"/>
					</IO>
					<IO VocabularyName="AnalogIn4" Type="Analog" IoMode="IN" Address="4" HwName="Fifth in:">
						<ELEMENT Code="35" Mode="IN" Name="Fifth" ua="V" DeviceMin="0" DeviceMax="100" DisplayMax="1" DisplayMin="0"/>
					</IO>
				</IO_SETTINGS>"""

DRIVE_ERRORS = """				<ERRORLIST>
					<GROUP name="WarningErrors" title="Warnings" expand="1">
						<GROUP name="WDynamicErrors" title="Dynamic" expand="1">
							<ERROR address="DriveDynamicWarning" mask="0x1" value="0x1" title="Current limit active" level="1"/>
							<ERROR address="DriveDynamicWarning" mask="0x2" value="0x2" title="Following error warning" level="2"/>
							<ERROR address="DriveDynamicWarning" mask="0x4" value="0x4" title="Temperature high"/>
						</GROUP>
						<GROUP name="WRetentiveErrors" title="Retentive" expand="1">
							<ERROR address="DriveWarning" mask="0x1" value="0x1" title="Supply voltage low" level="1"/>
							<ERROR address="DriveWarning" mask="0x4" value="0x4" title="Fan fault" level="1"/>
							<ERROR address="EtcErrorRetentCommMsg" mask="0x200" value="0x200" title="ESI eeprom out of date" level="1"/>
							<ERROR address="NoSuchCell" mask="0x1" value="0x1" title="Unknown cell" level="1"/>
						</GROUP>
					</GROUP>
					<GROUP name="FaultErrors" title="Faults" expand="1">
						<GROUP name="FDynamicErrors" title="Dynamic" expand="1">
%s
						</GROUP>
						<GROUP name="FRetentiveErrors" title="Retentive" expand="1">
							<ERROR address="DriveAlarm" mask="0x1" value="0x1" title="Encoder fault" level="3" expand="1">
								<GROUP title="Encoder" expand="1">
									<ERROR address="DriveAlarm" mask="0x100" value="0x100" title="Encoder cable" level="3"/>
								</GROUP>
							</ERROR>
							<ERROR address="DriveAlarm" mask="0x2" value="0x2" title="Motor over temperature" level="3"/>
						</GROUP>
					</GROUP>
				</ERRORLIST>""" % "\n".join(
    f'\t\t\t\t\t\t\t<ERROR address="DriveDynamicAlarm" mask="0x{1 << b:X}" value="0x{1 << b:X}" title="Dynamic fault {b}" level="3"/>'
    for b in range(10))

DRIVE_ITEMS = [
    ("DigIo3Function", 2, False, True), ("DigOut2Function", 2, False, True),
    ("AnalogIn1", 2, False, False), ("AnalogIn2", 2, True, False), ("AnalogOut1", 2, True, True),
    ("AnalogIn3", 2, False, False), ("AnalogIn4", 2, False, False),
    ("DiagHistoryMaxMsg", 2, False, False),
    ("PE_erase_program_eeprom", 2, False, True),
    ("RestartFwRq", 2, False, True),
]


def drive():
    text = open(OUT + "ServoDrive_1201.xml", encoding="utf-8").read()
    text = text.replace("VS-120 servo drive, firmware 1201 v. 3.0.0.",
                        "VS-120 servo drive with the status panel's I/O, scales and error list, firmware 1202 v. 3.0.0.")
    text = text.replace('oem="%d"' % oem_proof(1201, 3), 'oem="%d"' % oem_proof(1202, 3))
    text = text.replace('sw="1201"', 'sw="1202"').replace('<Product code="1201"', '<Product code="1202"')
    text = text.replace("<Description>VS-120 servo drive, firmware 3.0.0</Description>",
                        "<Description>VS-120 panel drive, firmware 3.0.0</Description>")
    text = re.sub(r"\t\t\t\t<ERRORLIST>.*?</ERRORLIST>", lambda m: DRIVE_ERRORS, text, flags=re.S)
    text = re.sub(r"\t\t\t\t<IO_SETTINGS.*?</IO_SETTINGS>", lambda m: DRIVE_IO, text, flags=re.S)
    # The input and output words are 32-bit here: the states sit in their upper half.
    for name, address in (("PhisicalDigitalInputStatus", 1500), ("DigitalOutputStatus", 1502)):
        text = re.sub(r'(name="%s"[^>]*?modbusaddress=")\d+(" size=")2"' % name, r'\g<1>%d\g<2>4"' % address, text)
    # The retentive words are cleared by "Reset errors".
    for name in ("DriveAlarm", "DriveWarning"):
        text = re.sub(r'(name="%s"[^>]*?write=")0"' % name, r'\g<1>1"', text)
    # The panel's system commands.
    text = text.replace('\t\t\t\t\t</Commands>', """\t\t\t\t\t\t<Cmd name="SYS_CV_RESTART_FW_PARZIALE" descr="Soft firmware restart" value="15"/>
\t\t\t\t\t\t<Cmd name="SYS_CV_EE_RESTORE_RAM" descr="Reset to defaults" value="16"/>
\t\t\t\t\t\t<Cmd name="SYS_CV_EE_LOAD" descr="Reload all parameters" value="4"/>
\t\t\t\t\t\t<Cmd name="SYS_CV_EE_LOAD_INIT_REG" descr="Reload loops parameters" value="5"/>
\t\t\t\t\t\t<Cmd name="SYS_CV_EE_RESTORE_NO_MOTOR" descr="Restore defaults without the motor" value="6"/>
\t\t\t\t\t</Commands>""")
    used = {int(i) for i in re.findall(r'<ITEM id="(\d+)"', text)}
    text = text.replace("\t</ITEMS>", items(DRIVE_ITEMS, used_ids=used) + "\n\t</ITEMS>")
    open(OUT + "PanelDrive_1202.xml", "w", encoding="utf-8").write(text)
    polarity(text)


def polarity(text):
    """The panel drive with input polarity: its input word is the plain "DigitalInputStatus" and
    "PolarityInputValue" says which inputs are active low."""
    text = text.replace("VS-120 servo drive with the status panel's I/O, scales and error list, firmware 1202 v. 3.0.0.",
                        "VS-120 panel drive with input polarity, firmware 1203 v. 3.0.0.")
    text = text.replace('oem="%d"' % oem_proof(1202, 3), 'oem="%d"' % oem_proof(1203, 3))
    text = text.replace('sw="1202"', 'sw="1203"').replace('<Product code="1202"', '<Product code="1203"')
    text = text.replace("<Description>VS-120 panel drive, firmware 3.0.0</Description>",
                        "<Description>VS-120 polarity drive, firmware 3.0.0</Description>")
    text = text.replace('ame="PhisicalDigitalInputStatus"', 'ame="DigitalInputStatus"')
    # The polarity word in the layout of the 32-bit input word: input n at bit 16 + n.
    text = re.sub(r'(name="PolarityInputValue"[^>]*?modbusaddress=")\d+(" size=")2"', r'\g<1>1600\g<2>4"', text)
    open(OUT + "PanelDrivePolarity_1203.xml", "w", encoding="utf-8").write(text)


COMMON_ITEMS = [
    ("DriveAlarm", 2, False, True), ("DriveDynamicAlarm", 2, False, False), ("DriveWarning", 2, False, True),
    ("DriveDynamicWarning", 2, False, False), ("PhisicalDigitalInputStatus", 2, False, False),
    ("DigitalOutputStatus", 2, False, True), ("SystemManagerCommand", 2, False, True),
]


def small(file_name, comment, sw, description, group, data, cells, strings, gap=0, bus='<BUS Type="MB485"/>',
          common=COMMON_ITEMS):
    extra_items = items(common + cells, gap=gap)
    address = 1200
    ident = 400
    string_items = []
    for name in strings:
        string_items.append(f'\t\t<ITEM id="{ident}" name="{name}" title="{name}" canaddress="0x{0x4000 + ident:04X}.00" '
                            f'modbusaddress="{address}" size="0" read="1" write="0" Restore="-1"/>')
        address += 10
        ident += 1
    text = f"""<?xml version="1.0" encoding="UTF-8"?>
<!-- {comment} -->
<DEVICE hw="140" sw="{sw}" sw_ver="1" build="0" version="1" xml_ver="3">
	<Description>{description}</Description>
	<HwDescription>{description}</HwDescription>
	<Identity>
		<Product code="{sw}" name="{description}"/>
		<Version major="1" minor="0" patch="0" prestatus="0" prenumber="0"/>
		<Attributes>
			<Attribute code="1" value="3"/>
		</Attributes>
	</Identity>
	<ClientList oem="{oem_proof(sw, 1)}">
		<Client name="Hollet" minVer="1.0.0">
			<Data>
				<Type group="{group}">fw</Type>
				{bus}
{data}
			</Data>
		</Client>
	</ClientList>
	<Modbus compact="40"/>
	<ITEMS>
{extra_items}
{chr(10).join(string_items)}
	</ITEMS>
</DEVICE>
"""
    open(OUT + file_name, "w", encoding="utf-8").write(text)


def enum(name, entries, indent="\t\t\t\t\t\t"):
    rows = "\n".join(f'{indent}\t<El Value="{v}" Text="{t}"/>' for v, t in entries)
    return f"{indent}<{name}>\n{rows}\n{indent}</{name}>"


SUPPLY_SECTIONS = {
    # (Name, Descr, Ua, K): sizes 1 to 4, signed and unsigned, a read-only cell, a cell the dictionary lacks.
    "User": [("SupVoltageMax", "Maximum output voltage", "V", "0.1"), ("SupCurrentLimit", "Current limit", "A", "0.5"),
             ("SupStartMode", "Start mode", "", None), ("SupRampTime", "Ramp time", "ms", None),
             ("SupTrim", "Voltage trim", "", None), ("SupRunHours", "Running hours", "h", None),
             ("NoSuchSupplyCell", "Unknown cell", "", None)],
    "Reserved": [("ResTrim", "Factory trim", "%", "0.1"), ("ResGain", "Current gain", "", "0.5"),
                 ("ResSerial", "Serial number", "", None)],
}

SUPPLY_DIAGNOSTIC = [("DiagHeatsink", "Heatsink temperature", "C", "0.5"),
                     ("DiagBrakeCount", "Brake interventions", "", None),
                     ("DiagOverVoltage", "Over voltage events", "", None)]

SUPPLY_ITEMS = [
    ("SupVoltageMax", 2, False, True), ("SupCurrentLimit", 2, True, True), ("SupStartMode", 1, False, True),
    ("SupRampTime", 3, False, True), ("SupTrim", 1, True, True), ("SupRunHours", 4, False, False),
    ("ResTrim", 2, True, True), ("ResGain", 4, False, True), ("ResSerial", 4, False, False),
    ("TestEnablingKey", 4, False, True), ("comando_test_par", 2, False, True), ("diagnostica_test_par", 4, False, False),
    ("rbrake_sel", 2, False, True), ("j_max_brake_ext", 4, False, True), ("p_nom_brake_ext", 4, False, True),
    ("rbrake_ext", 4, False, True), ("r_brake", 4, False, False), ("j_max_brake", 4, False, False),
    ("p_nom_brake", 4, False, False), ("DigitalInputStatus", 4, False, False),
    ("DiagHeatsink", 2, True, False), ("DiagBrakeCount", 2, False, False), ("DiagOverVoltage", 2, False, False),
    ("SystemManagerStatus", 2, False, False), ("SystemManagerError", 4, False, False),
    ("DipSwitches", 2, False, False), ("CanAddress", 2, False, True), ("CanBaudRate", 2, False, True),
    ("CanSetup", 2, False, True), ("CanRxCounter", 4, False, True), ("CanErrorCounter", 4, False, True),
]

SUPPLY_BUS = """<BUS Type="CAN">
\t\t\t\t\t<LIST Name="AddressBaudRate" Address="CanBaudRate">
\t\t\t\t\t\t<ELEMENT Title="125" Value="4"/>
\t\t\t\t\t\t<ELEMENT Title="250" Value="5"/>
\t\t\t\t\t\t<ELEMENT Title="500" Value="6"/>
\t\t\t\t\t\t<ELEMENT Title="1000" Value="8"/>
\t\t\t\t\t</LIST>
\t\t\t\t\t<LIST Name="DipSwitchBaudRate">
\t\t\t\t\t\t<ELEMENT Title="1000" Value="0"/>
\t\t\t\t\t\t<ELEMENT Title="500" Value="1"/>
\t\t\t\t\t\t<ELEMENT Title="250" Value="2"/>
\t\t\t\t\t\t<ELEMENT Title="125" Value="3"/>
\t\t\t\t\t</LIST>
\t\t\t\t\t<EDIT name="Address" address="CanAddress" minValue="1" maxValue="127"/>
\t\t\t\t\t<EDIT name="Counter1" title="Received frames" address="CanRxCounter"/>
\t\t\t\t\t<EDIT name="Counter2" title="Error frames" address="CanErrorCounter"/>
\t\t\t\t\t<CHECK name="ProgrammedValue" address="CanSetup"/>
\t\t\t\t</BUS>"""


def supply():
    # One level deeper than the AVR's sections: below Extra\\Params.
    sections = "\n".join("\t" + line for name, rows in SUPPLY_SECTIONS.items()
                          for line in avr_section(name, rows).split("\n"))
    data = f"""\t\t\t\t<Extra>
\t\t\t\t\t<Enums>
{enum("SupplyType", [(0, "400 Vac"), (1, "230 Vac")])}
{enum("PwCtrlState", [(0, "Off"), (1, "Precharge"), (2, "Running")])}
{enum("PwCtrlError", [(0, "No error"), (3, "Phase loss")])}
{enum("BrakeTestResult", [(0, "Test not run"), (1, "Brake circuit OK"), (2, "Brake resistor open"), ("0x10003", "Brake transistor shorted")])}
\t\t\t\t\t</Enums>
\t\t\t\t\t<Params>
{sections}
\t\t\t\t\t</Params>
\t\t\t\t\t<BrakeTest Available="1"/>
\t\t\t\t\t<Brake>
\t\t\t\t\t\t<Selector Name="rbrake_sel">
\t\t\t\t\t\t\t<El Value="0" Text="Internal resistor"/>
\t\t\t\t\t\t\t<El Value="1" Text="External resistor"/>
\t\t\t\t\t\t\t<El Value="2" Text="External resistor with jumper"/>
\t\t\t\t\t\t</Selector>
\t\t\t\t\t</Brake>
{avr_section("Diagnostic", SUPPLY_DIAGNOSTIC)}
\t\t\t\t</Extra>
\t\t\t\t<SystemManager>
\t\t\t\t\t<Commands>
\t\t\t\t\t\t<Cmd name="SYS_CV_EE_SAVE_USER" descr="Save parameters in permanent memory" value="1"/>
\t\t\t\t\t\t<Cmd name="SYS_CV_RESET_DIAGNOSTIC_VAR" descr="Reset diagnostic counters" value="30"/>
\t\t\t\t\t</Commands>
\t\t\t\t</SystemManager>"""
    cells = [("statusword", 2, False, False), ("Current_channels", 2, False, False),
             ("supply_type", 2, False, False), ("stato_power_control", 2, False, False),
             ("brake_duty_cycle", 2, False, False), ("memoria_errore", 2, False, False),
             ("timer_ripristino_fault", 4, False, False), ("vout_adc_eff", 2, False, False),
             ("i_hv_media", 2, True, False), ("i_rms", 2, True, False), ("i_hv_media_1", 2, True, False),
             ("i_rms_1", 2, True, False), ("i_hv_media_2", 2, True, False), ("i_rms_2", 2, True, False)]
    # The supply's output word carries its lamps in the upper half: 32 bits.
    common = [(n, 4 if n == "DigitalOutputStatus" else size, sg, w) for n, size, sg, w in COMMON_ITEMS]
    small("PanelSupply_4001.xml", "Supply with brake unit and one or two current channels, firmware 4001 v. 1.0.0.",
          4001, "PS-40 supply with brake unit", 4, data, cells + SUPPLY_ITEMS, ["ProductOrderCode"],
          bus=SUPPLY_BUS, common=common)


AVR_SECTIONS = {
    # section: (Name, Descr, Ua, K) rows; a name the dictionary lacks and an empty name leave no row.
    "Avr": [("AvrVoltageTrim", "Voltage trim", "%", "0.1"), ("AvrCurrentOffset", "Current offset", "A", "0.01"),
            ("AvrSerialNumber", "Serial number", "", None), ("NoSuchAvrCell", "Unknown cell", "", None),
            ("", "No name", "", None)],
    "Alternator": [("AltnRatedVoltage", "Rated voltage", "V", None),
                   ("AltnRatedFrequency", "Rated frequency", "Hz", "0.1"), ("AltnPoles", "Poles", "", "1"),
                   ("AltnExcitation", "No-load excitation", "A", "0.05")],
    "Control": [("CtrlVoltageRef", "Voltage reference", "V", "0.1"), ("CtrlPfRef", "Power factor reference", "", "0.01"),
                ("CtrlDroop", "Droop", "%", "0.25")],
    "Regulator": [("RegKp", "Proportional gain", "", None), ("RegKi", "Integral gain", "", "0.001"),
                  ("RegLimit", "Output limit", "%", "0.1"), ("RegLoopState", "Loop state", "", None),
                  ("RegZeroScale", "Unscaled value", "", "0")],
    "Diagnostic": [("VoutRmsFilt", "Output voltage", "V", "0.1"), ("Fout", "Output frequency", "Hz", "0.1"),
                   ("IeccAltnRms", "Excitation current", "A", "0.001"), ("DiagRunHours", "Running hours", "h", None)],
    "VF": [("UnderFreqF%d" % i, "Frequency of point %d" % i, "%", "0.1") for i in range(4)]
          + [("UnderFreqV%d" % i, "Voltage of point %d" % i, "%", "0.1") for i in range(4)],
}

AVR_ITEMS = [
    ("AvrVoltageTrim", 2, True, True), ("AvrCurrentOffset", 2, True, True), ("AvrSerialNumber", 4, False, False),
    ("AltnRatedVoltage", 2, False, True), ("AltnRatedFrequency", 2, False, True), ("AltnPoles", 1, False, True),
    ("AltnExcitation", 2, True, True),
    ("CtrlVoltageRef", 2, False, True), ("CtrlPfRef", 1, True, True), ("CtrlDroop", 1, False, True),
    ("RegKp", 2, False, True), ("RegKi", 4, False, True), ("RegLimit", 3, True, True), ("RegLoopState", 2, False, False),
    ("RegZeroScale", 2, False, True), ("DiagRunHours", 4, False, False),
] + [("UnderFreq%s%d" % (c, i), 2, False, True) for c in "FV" for i in range(4)] + [
    ("UnderFreqParUpDate", 2, True, True),
    ("FaultSetupOverVoltage", 4, False, True), ("FaultSetupUnderVoltage", 4, False, True),
    ("FaultSetupExcitation", 4, False, True), ("WarnSetupTemperature", 4, False, True),
    ("TuningResponseTimeRated", 2, False, True), ("TuningResponseTimeMin", 2, False, True),
]


def avr_section(name, rows):
    out = []
    for cell, descr, unit, k in rows:
        attrs = f'Name="{cell}" Descr="{descr}"' + (f' Ua="{unit}"' if unit else "") + (f' K="{k}"' if k else "")
        out.append(f"\t\t\t\t\t\t<P {attrs}/>")
    return f"\t\t\t\t\t<{name}>\n" + "\n".join(out) + f"\n\t\t\t\t\t</{name}>"


AVR_ALARM_SETTINGS = """\t\t\t\t\t<AlarmSettings>
\t\t\t\t\t\t<FaultRetRestore title="Restore">
\t\t\t\t\t\t\t<El Value="0" Text="Never"/>
\t\t\t\t\t\t\t<El Value="1" Text="At power on"/>
\t\t\t\t\t\t\t<El Value="3" Text="After 10 s"/>
\t\t\t\t\t\t\t<El Value="5" Text="Automatic"/>
\t\t\t\t\t\t\t<El Value="9" Text="Too wide"/>
\t\t\t\t\t\t</FaultRetRestore>
\t\t\t\t\t\t<FaultReactionType title="Reaction">
\t\t\t\t\t\t\t<El Value="0" Text="None"/>
\t\t\t\t\t\t\t<El Value="1" Text="De-excite"/>
\t\t\t\t\t\t\t<El Value="2" Text="Stop"/>
\t\t\t\t\t\t\t<El Value="3" Text="Warning only"/>
\t\t\t\t\t\t\t<El Value="4" Text="Stop"/>
\t\t\t\t\t\t</FaultReactionType>
\t\t\t\t\t\t<FaultDynEnable title="Enable">
\t\t\t\t\t\t\t<El Value="1" Text="Always"/>
\t\t\t\t\t\t</FaultDynEnable>
\t\t\t\t\t</AlarmSettings>"""

AVR_DIP_SWITCH = """\t\t\t\t\t<DipSwitch>
\t\t\t\t\t\t<Func title="Output voltage:" mask="0x3">
\t\t\t\t\t\t\t<El Value="0" Text="230 V"/>
\t\t\t\t\t\t\t<El Value="1" Text="400 V"/>
\t\t\t\t\t\t\t<El Value="2" Text="480 V"/>
\t\t\t\t\t\t\t<El Value="3" Text="690 V"/>
\t\t\t\t\t\t</Func>
\t\t\t\t\t\t<Func title="Frequency" mask="0x4">
\t\t\t\t\t\t\t<El Value="0" Text="50 Hz"/>
\t\t\t\t\t\t\t<El Value="0x4" Text="60 Hz"/>
\t\t\t\t\t\t</Func>
\t\t\t\t\t\t<Func title="External reference" mask="8">
\t\t\t\t\t\t\t<El Value="0" Text="Off"/>
\t\t\t\t\t\t\t<El Value="8" Text="On"/>
\t\t\t\t\t\t</Func>
\t\t\t\t\t\t<Func title="Service" mask="0x80">
\t\t\t\t\t\t\t<El Value="0x80" Text="Service mode"/>
\t\t\t\t\t\t</Func>
\t\t\t\t\t</DipSwitch>"""

AVR_ERRORS = """\t\t\t\t<ERRORLIST>
\t\t\t\t\t<GROUP name="WarningErrors" title="Warnings" expand="1">
\t\t\t\t\t\t<GROUP name="WRetentiveErrors" title="Retentive" expand="1">
\t\t\t\t\t\t\t<ERROR address="DriveWarning" mask="0x1" value="0x1" title="Temperature high" setup="WarnSetupTemperature">
\t\t\t\t\t\t\t\t<ERROR address="DriveWarning" mask="0x2" value="0x2" title="Excitation limit" setup="FaultSetupExcitation"/>
\t\t\t\t\t\t\t</ERROR>
\t\t\t\t\t\t</GROUP>
\t\t\t\t\t</GROUP>
\t\t\t\t\t<GROUP name="FaultErrors" title="Faults" expand="1">
\t\t\t\t\t\t<GROUP name="FDynamicErrors" title="Dynamic" expand="1">
\t\t\t\t\t\t\t<ERROR address="DriveDynamicAlarm" mask="0x1" value="0x1" title="Short circuit" setup="NoRowForDynamic"/>
\t\t\t\t\t\t</GROUP>
\t\t\t\t\t\t<GROUP name="FRetentiveErrors" title="Retentive" expand="1">
\t\t\t\t\t\t\t<ERROR address="DriveAlarm" mask="0x1" value="0x1" title="Over voltage" setup="FaultSetupOverVoltage"/>
\t\t\t\t\t\t\t<ERROR address="DriveAlarm" mask="0x2" value="0x2" title="Under voltage" setup="FaultSetupUnderVoltage"/>
\t\t\t\t\t\t\t<ERROR address="DriveAlarm" mask="0x4" value="0x4" title="Under voltage again" setup="FaultSetupUnderVoltage"/>
\t\t\t\t\t\t\t<ERROR address="DriveAlarm" mask="0x8" value="0x8" title="No setup"/>
\t\t\t\t\t\t</GROUP>
\t\t\t\t\t</GROUP>
\t\t\t\t</ERRORLIST>"""


def avr():
    sections = "\n".join(avr_section(name, rows) for name, rows in AVR_SECTIONS.items())
    data = f"""\t\t\t\t<Extra>
\t\t\t\t\t<Enums>
\t\t\t\t\t\t<States name="Statusword">
\t\t\t\t\t\t\t<El Value="0" Text="Idle"/>
\t\t\t\t\t\t\t<El Value="10" Text="Waiting speed"/>
\t\t\t\t\t\t\t<El Value="40" Text="Ready to start"/>
\t\t\t\t\t\t\t<El Value="50" Text="Regulating"/>
\t\t\t\t\t\t</States>
\t\t\t\t\t\t<ControlModes name="ControlMode">
\t\t\t\t\t\t\t<El Value="0" Text="Voltage"/>
\t\t\t\t\t\t\t<El Value="1" Text="Power factor"/>
\t\t\t\t\t\t\t<El Value="2" Text="Reactive power"/>
\t\t\t\t\t\t</ControlModes>
\t\t\t\t\t\t<VFStates name="UnderFreqParUpDate">
\t\t\t\t\t\t\t<El Value="0" Text="Curve in use"/>
\t\t\t\t\t\t\t<El Value="1" Text="Curve changed"/>
\t\t\t\t\t\t\t<El Value="-1" Text="Curve refused"/>
\t\t\t\t\t\t</VFStates>
\t\t\t\t\t</Enums>
{sections}
{AVR_ALARM_SETTINGS}
{AVR_DIP_SWITCH}
\t\t\t\t</Extra>
{AVR_ERRORS}
\t\t\t\t<SystemManager>
\t\t\t\t\t<Commands>
\t\t\t\t\t\t<Cmd name="SYS_CV_EE_SAVE_USER" descr="Save parameters in permanent memory" value="1"/>
\t\t\t\t\t\t<Cmd name="SYS_CV_EE_LOAD" descr="Reload all parameters" value="4"/>
\t\t\t\t\t\t<Cmd name="SYS_CV_EE_RESTORE_NO_MOTOR" descr="Delete alternator data" value="6"/>
\t\t\t\t\t\t<Cmd name="SYS_CV_EE_SAVE_DEFAULTS" descr="Save current values as default" value="7"/>
\t\t\t\t\t\t<Cmd name="SYS_CV_EE_RESTORE_MOTOR" descr="Recalculate user parameters" value="8"/>
\t\t\t\t\t\t<Cmd name="SYS_CV_EE_SAVE_FACTORY" descr="Save factory parameters" value="9"/>
\t\t\t\t\t\t<Cmd name="SYS_CV_EE_SAVE_HW_INFO" descr="Save hardware information" value="10"/>
\t\t\t\t\t\t<Cmd name="SYS_CV_RESTART_FW_PARZIALE" descr="Soft firmware restart" value="15"/>
\t\t\t\t\t\t<Cmd name="SYS_CV_TN_FACTORY_LOOP" descr="Recalculate loop parameters" value="20"/>
\t\t\t\t\t\t<Cmd name="SYS_CV_TN_FACTORY_REG" descr="Recalculate regulator parameters" value="21"/>
\t\t\t\t\t\t<Cmd name="SYS_CV_TN_FACTORY_LOOP_TUNING" descr="Loop and tuning option at default" value="22"/>
\t\t\t\t\t</Commands>
\t\t\t\t</SystemManager>"""
    cells = [("Statusword", 2, False, False), ("Controlword", 2, False, True), ("ControlMode", 2, False, True),
             ("VoutRmsFilt", 2, True, False), ("Fout", 2, True, False), ("IeccAltnRms", 2, True, False),
             ("VauxFilt", 2, True, False), ("DipSwitch", 2, False, False), ("DipSwitchConfig", 2, False, False),
             ("enabling_key", 4, False, True), ("SystemManagerStatus", 2, False, False),
             ("SystemManagerError", 4, False, False)] + AVR_ITEMS
    small("PanelAvr_1001.xml", "Alternator voltage regulator (AVR), firmware 1001 v. 1.0.0.", 1001,
          "AR-10 voltage regulator", 10, data, cells, ["ProductOrderCode"], gap=1)


def kind5():
    data = "\t\t\t\t<Extra>\n\t\t\t\t\t<Enums>\n%s\n\t\t\t\t\t</Enums>\n\t\t\t\t</Extra>" % enum(
        "OperatingStates", [(0, "Stand-by"), (3, "Operating")])
    cells = [("statusword", 2, False, False), ("stato_operativo", 2, False, False),
             ("vm_StatusRunStop", 2, False, False)]
    small("PanelUnit_5001.xml", "Drive unit of kind 5, firmware 5001 v. 1.0.0.", 5001, "WX-710 drive unit", 5, data,
          cells, ["ProductOrderCode"])


drive()
supply()
avr()
kind5()
