-- The W1 loop of interp_bench in Lua, for the side-by-side comparison
-- (bench/interp_vs_lua.sh): per pass v0 += 1, v1 = v0 * 3, v2 = v1 xor v0 and
-- a branch on v2 > 100 each way. Runs under lua5.4 (the xor operator) and
-- LuaJIT (bit.bxor; LuaJIT has no xor operator). Prints CPU nanoseconds per
-- pass and the branch counter (a check that the loop ran).
local n = tonumber(arg and arg[1]) or 10000000
local chunk
if bit then
  chunk = [[
    local n, bxor = ...
    local v0, v1, v2, v3 = 0, 0, 0, 0
    for _ = 1, n do
      v0 = v0 + 1
      v1 = v0 * 3
      v2 = bxor(v1, v0)
      if v2 > 100 then v3 = v3 + 1 else v3 = v3 - 1 end
    end
    return v3]]
else
  chunk = [[
    local n = ...
    local v0, v1, v2, v3 = 0, 0, 0, 0
    for _ = 1, n do
      v0 = v0 + 1
      v1 = v0 * 3
      v2 = v1 ~ v0
      if v2 > 100 then v3 = v3 + 1 else v3 = v3 - 1 end
    end
    return v3]]
end
local f = assert((loadstring or load)(chunk))
local t0 = os.clock()
local v3 = f(n, bit and bit.bxor)
local t = os.clock() - t0
print(string.format("%.3f %d", t * 1e9 / n, v3))
