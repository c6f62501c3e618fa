-- The W6 loop of interp_bench in Lua, for the side-by-side comparison
-- (bench/interp_vs_lua.sh): per pass a call of a local function of two
-- arguments that returns their sum, its result stored and fed back
-- (v40 = add(v40, 1)). Prints CPU nanoseconds per call and the final value.
local n = tonumber(arg and arg[1]) or 10000000
local chunk = [[
  local n = ...
  local function add(a, b) return a + b end
  local v40, v41 = 0, 0
  for _ = 1, n do
    v41 = add(v40, 1)
    v40 = v41
  end
  return v40]]
local f = assert((loadstring or load)(chunk))
local t0 = os.clock()
local v40 = f(n)
local t = os.clock() - t0
print(string.format("%.3f %d", t * 1e9 / n, v40))
