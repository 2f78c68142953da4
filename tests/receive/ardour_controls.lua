-- Run by ardour7-lua for plugin_ardour_test, in one of three steps (TQ_STEP):
--   index:  Ardour's plug-in manager starts and notes the VST3 bundles in
--           ~/.vst3, which it then takes from its scanner's index; nothing else.
--   create: a session with one track holding the plug-in TQ_PLUGIN (name or LV2
--           URI) of format TQ_FORMAT ("LV2" or "VST3"); the control labelled
--           TQ_SET_LABEL is set to TQ_SET_VALUE; the session is saved.
--   reopen: the saved session is loaded.
-- Either way every input control is then printed as Ardour sees it, one line:
--   label  lower  upper  normal  kinds  value
-- (tab-separated; kinds: "toggle", "list", "steps" or "-", comma-separated).
-- The process exits without closing the session: luasession does not return
-- from closing a session it has reopened.
local dir, step = os.getenv("TQ_DIR"), os.getenv("TQ_STEP")
AudioEngine:set_backend("None (Dummy)", "", "")
if step == "index" then os.exit(0) end

local s
if step == "create" then
  s = create_session(dir, "tq", 48000)
  local track = s:new_audio_track(2, 2, nil, 1, "Track", ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true)
  local plugin = ARDOUR.LuaAPI.new_plugin(s, os.getenv("TQ_PLUGIN"), ARDOUR.PluginType[os.getenv("TQ_FORMAT")], "")
  assert(not plugin:isnil(), "the plug-in is not found")
  track:front():add_processor_by_index(plugin, 0, nil, true)
else
  s = load_session(dir, "tq")
end
assert(s, "no session")

for route in s:get_routes():iter() do
  local processor = route:nth_plugin(0)
  if not processor:isnil() then
    local insert = processor:to_insert()
    local plugin = insert:plugin(0)
    for i = 0, plugin:parameter_count() - 1 do
      if plugin:parameter_is_control(i) and plugin:parameter_is_input(i) then
        local label = plugin:parameter_label(i)
        local _, t = plugin:get_parameter_descriptor(i, ARDOUR.ParameterDescriptor())
        local d = t[2]
        local control = insert:to_automatable():automation_control(
          Evoral.Parameter(ARDOUR.AutomationType.PluginAutomation, 0, i), false)
        if step == "create" and label == os.getenv("TQ_SET_LABEL") then
          control:set_value(tonumber(os.getenv("TQ_SET_VALUE")), PBD.GroupControlDisposition.NoGroup)
        end
        local kinds = {}
        if d.toggled then kinds[#kinds + 1] = "toggle" end
        if d.enumeration then kinds[#kinds + 1] = "list" end
        if d.integer_step then kinds[#kinds + 1] = "steps" end
        print(string.format("%s\t%g\t%g\t%g\t%s\t%g", label, d.lower, d.upper, d.normal,
                            #kinds > 0 and table.concat(kinds, ",") or "-", control:get_value()))
      end
    end
  end
end

if step == "create" then
  s:save_state("", false, false, false, false, false)
end
io.stdout:flush()
os.exit(0)
