-- The W8 chain of interp_bench in Lua, for the side-by-side comparison
-- (bench/interp_vs_lua.sh): per pass c1(v42, 1) calls c2 with its two
-- arguments, c2 calls c3, c3 returns their sum; each level stores its
-- callee's result in a local and returns it, and the pass stores it back.
-- Prints CPU nanoseconds per pass (three calls) and the final value.
local n = tonumber(arg and arg[1]) or 10000000
local chunk = [[
  local n = ...
  local function c3(a, b) return a + b end
  local function c2(a, b) local r = c3(a, b) return r end
  local function c1(a, b) local r = c2(a, b) return r end
  local v42, v43 = 0, 0
  for _ = 1, n do
    v43 = c1(v42, 1)
    v42 = v43
  end
  return v42]]
local f = assert((loadstring or load)(chunk))
local t0 = os.clock()
local v42 = f(n)
local t = os.clock() - t0
print(string.format("%.3f %d", t * 1e9 / n, v42))
