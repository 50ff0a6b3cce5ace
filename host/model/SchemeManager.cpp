#include "SchemeManager.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>

#include <sys/mman.h>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

#include "MvText.h"
#include "PluginManager.h"
#include "WorkerPool.h"

namespace mv {

namespace {

// ---- node images ------------------------------------------------------------
// One allocation per image: a header, the column pointer array, padded to a
// cache line, then the pixel block with column x at block + x * height.

constexpr std::size_t kAlign = 64;

// Plug-in calls nested deeper than this (a filter that re-runs its own chain
// from inside ApplyChannels, say) run nothing, so a misbehaving plug-in cannot
// recurse the host to death.
constexpr int kMaxNesting = 8;

constexpr const char* kFilterErrorOpen = "Ошибка в фильтре «";
constexpr const char* kFilterErrorClose = "»";
constexpr const char* kOutOfMemoryText = "Недостаточно памяти для выполнения операции";

std::size_t PointerBytes(std::uint32_t width) {
  return (static_cast<std::size_t>(width) * sizeof(MvPixel*) + kAlign - 1) / kAlign * kAlign;
}

bool ShapeAllowed(std::uint64_t width, std::uint64_t height) {
  return width <= TSchemeManager::kMaxImageSide && height <= TSchemeManager::kMaxImageSide &&
         width * height <= TSchemeManager::kMaxImagePixels;
}

// The pixel block of an image of `width` columns (null for no image).
MvPixel* PixelsOf(PixelColumns image, std::uint32_t width) {
  return image ? reinterpret_cast<MvPixel*>(reinterpret_cast<char*>(image) + PointerBytes(width)) : nullptr;
}

// Points every column pointer at its place in the block.
void SetColumns(PixelColumns image, std::uint32_t width, std::uint32_t height) {
  MvPixel* block = PixelsOf(image, width);
  for (std::uint32_t x = 0; x < width; ++x) image[x] = block + static_cast<std::size_t>(x) * height;
}

// Every image starts with a small header recording how it was allocated.
struct ImageHeader {
  std::size_t bytes;  // the whole allocation, header included
  bool mapped;        // true: mmap'ed (free with munmap), false: operator new
};
static_assert(sizeof(ImageHeader) <= kAlign);

// Images of this size and above are mapped directly and asked for huge pages:
// the first touch of fresh memory costs about 10 us per 4 KB page here, and
// with 2 MB pages a fresh 96 MB image is ready several times sooner.
constexpr std::size_t kMapThreshold = std::size_t{4} << 20;

// A width x height image with unset pixels; null when width is 0. Throws
// std::bad_alloc when the shape is refused or memory is short. `hugePages`
// asks for 2 MB pages where the image is mapped.
PixelColumns MakeImage(std::uint32_t width, std::uint32_t height, bool hugePages = true) {
  if (!ShapeAllowed(width, height)) throw std::bad_alloc();
  if (width == 0) return nullptr;
  const std::size_t bytes =
      kAlign + PointerBytes(width) + static_cast<std::size_t>(width) * height * sizeof(MvPixel);
  char* base = nullptr;
  bool mapped = false;
  if (bytes >= kMapThreshold) {
    void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p != MAP_FAILED) {
      if (hugePages) ::madvise(p, bytes, MADV_HUGEPAGE);  // a hint: ignored where huge pages are off
      base = static_cast<char*>(p);
      mapped = true;
    }
  }
  if (!base) base = static_cast<char*>(::operator new(bytes, std::align_val_t{kAlign}));
  new (base) ImageHeader{bytes, mapped};
  auto image = reinterpret_cast<PixelColumns>(base + kAlign);
  SetColumns(image, width, height);
  return image;
}

void FreeImage(PixelColumns image) {
  if (!image) return;
  char* base = reinterpret_cast<char*>(image) - kAlign;
  const ImageHeader header = *reinterpret_cast<ImageHeader*>(base);
  if (header.mapped)
    ::munmap(base, header.bytes);
  else
    ::operator delete(base, std::align_val_t{kAlign});
}

// Owns an image until it is handed to a node.
class ImageHolder {
 public:
  explicit ImageHolder(PixelColumns image = nullptr) : image_(image) {}
  ~ImageHolder() { FreeImage(image_); }
  ImageHolder(const ImageHolder&) = delete;
  ImageHolder& operator=(const ImageHolder&) = delete;
  PixelColumns get() const { return image_; }
  PixelColumns release() {
    PixelColumns p = image_;
    image_ = nullptr;
    return p;
  }

 private:
  PixelColumns image_;
};

void FillWhite(MvPixel* p, std::size_t count) { std::fill_n(p, count, MV_WHITE); }

// ---- one image for both -----------------------------------------------------------
// A plain node read from a project starts with Current equal to Base, and
// holds one image for both (Current == Base) until anything may write either:
// then Current gets its own copy (Unshare). Readers that only read
// (PeekPixels) see the one image; everything that hands an array out for
// writing, resizes or replaces one un-shares first, so no write ever reaches
// the other image. Freeing goes through FreeNodeImages, which frees the one
// image once.

bool SharesImage(const TImageEntry& n) { return n.Current != nullptr && n.Current == n.Base; }

// Gives Current its own copy of the shared image. Throws std::bad_alloc, the
// node unchanged.
void Unshare(TImageEntry& n) {
  if (!SharesImage(n)) return;
  ImageHolder copy(MakeImage(n.Width, n.Height));
  std::memcpy(PixelsOf(copy.get(), n.Width), PixelsOf(n.Base, n.BaseWidth),
              static_cast<std::size_t>(n.Width) * n.Height * sizeof(MvPixel));
  n.Current = copy.release();
}

void FreeNodeImages(TImageEntry& n) {
  if (n.Current != n.Base) FreeImage(n.Current);
  FreeImage(n.Base);
  n.Base = n.Current = nullptr;
}

// Resizes one image of a node in place of the old one: overlapping pixels
// kept, new ones white. Allocates before it releases.
void Resize(PixelColumns& image, std::uint32_t& width, std::uint32_t& height, std::uint32_t newWidth,
            std::uint32_t newHeight) {
  ImageHolder fresh(MakeImage(newWidth, newHeight));
  MvPixel* to = PixelsOf(fresh.get(), newWidth);
  const MvPixel* from = PixelsOf(image, width);
  const std::uint32_t keepW = from ? std::min(width, newWidth) : 0;
  if (newHeight == height) {
    // Columns are contiguous and of equal length: one copy, then the new columns.
    const std::size_t kept = static_cast<std::size_t>(keepW) * height;
    if (kept) std::memcpy(to, from, kept * sizeof(MvPixel));
    FillWhite(to + kept, static_cast<std::size_t>(newWidth) * newHeight - kept);
  } else {
    const std::uint32_t keepH = std::min(height, newHeight);
    for (std::uint32_t x = 0; x < newWidth; ++x) {
      MvPixel* col = to + static_cast<std::size_t>(x) * newHeight;
      std::uint32_t y = 0;
      if (x < keepW) {
        std::memcpy(col, from + static_cast<std::size_t>(x) * height, keepH * sizeof(MvPixel));
        y = keepH;
      }
      FillWhite(col + y, newHeight - y);
    }
  }
  FreeImage(image);
  image = fresh.release();
  width = newWidth;
  height = newHeight;
}

// Copies one image of a node over another of the same node: reuses the
// target's memory when the shapes agree, else allocates before it releases.
// Returns true when memory was released.
bool CopyImage(PixelColumns from, std::uint32_t fromW, std::uint32_t fromH, PixelColumns& to, std::uint32_t& toW,
               std::uint32_t& toH) {
  const std::size_t count = static_cast<std::size_t>(fromW) * fromH;
  const MvPixel* src = PixelsOf(from, fromW);
  if ((to || fromW == 0) && toW == fromW && toH == fromH) {
    if (count) {
      if (src) std::memcpy(PixelsOf(to, toW), src, count * sizeof(MvPixel));
      else FillWhite(PixelsOf(to, toW), count);
    }
    return false;
  }
  ImageHolder fresh(MakeImage(fromW, fromH));
  if (count) {
    if (src) std::memcpy(PixelsOf(fresh.get(), fromW), src, count * sizeof(MvPixel));
    else FillWhite(PixelsOf(fresh.get(), fromW), count);
  }
  FreeImage(to);
  to = fresh.release();
  toW = fromW;
  toH = fromH;
  return true;
}

// One column of the blend: three table look-ups per pixel, written to both
// images. Each pixel is read once as a word and the three indices c1 << 8 |
// c2 are cut out of the two words (fewer loads than reading bytes, which is
// what bounds this loop); bits 24-31 are never used.
void BlendColumn(const std::uint8_t* table, const MvPixel* a, const MvPixel* b, MvPixel* base, MvPixel* current,
                 std::uint32_t rows) {
  for (std::uint32_t y = 0; y < rows; ++y) {
    const std::uint32_t p = a[y], q = b[y];
    const std::uint32_t red = table[((p & 0xFFu) << 8) | (q & 0xFFu)];
    const std::uint32_t green = table[(p & 0xFF00u) | ((q >> 8) & 0xFFu)];
    const std::uint32_t blue = table[((p >> 8) & 0xFF00u) | ((q >> 16) & 0xFFu)];
    const MvPixel v = red | (green << 8) | (blue << 16);
    base[y] = v;
    current[y] = v;
  }
}

#if defined(__x86_64__) && defined(__GNUC__)
#define MV_BLEND_AVX2 1
// The same column eight pixels at a time: the indices in vector registers,
// the look-ups as AVX2 gathers of 32-bit words at byte offsets into the
// table (which has three spare bytes at its end), of which the low byte is
// the entry. Equal results to BlendColumn, pixel for pixel.
__attribute__((target("avx2"))) void BlendColumnAvx2(const std::uint8_t* table, const MvPixel* a, const MvPixel* b,
                                                     MvPixel* base, MvPixel* current, std::uint32_t rows) {
  const __m256i low = _mm256_set1_epi32(0xFF);
  const __m256i second = _mm256_set1_epi32(0xFF00);
  const auto* t = reinterpret_cast<const int*>(table);
  std::uint32_t y = 0;
  for (; y + 8 <= rows; y += 8) {
    const __m256i p = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + y));
    const __m256i q = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + y));
    const __m256i ir = _mm256_or_si256(_mm256_slli_epi32(_mm256_and_si256(p, low), 8), _mm256_and_si256(q, low));
    const __m256i ig = _mm256_or_si256(_mm256_and_si256(p, second), _mm256_and_si256(_mm256_srli_epi32(q, 8), low));
    const __m256i ib = _mm256_or_si256(_mm256_and_si256(_mm256_srli_epi32(p, 8), second),
                                       _mm256_and_si256(_mm256_srli_epi32(q, 16), low));
    const __m256i r = _mm256_and_si256(_mm256_i32gather_epi32(t, ir, 1), low);
    const __m256i g = _mm256_and_si256(_mm256_i32gather_epi32(t, ig, 1), low);
    const __m256i bl = _mm256_and_si256(_mm256_i32gather_epi32(t, ib, 1), low);
    const __m256i v = _mm256_or_si256(r, _mm256_or_si256(_mm256_slli_epi32(g, 8), _mm256_slli_epi32(bl, 16)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(base + y), v);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(current + y), v);
  }
  if (y < rows) BlendColumn(table, a + y, b + y, base + y, current + y, rows - y);
}
#endif

// The blend's column routine for this processor.
using BlendColumnFn = void (*)(const std::uint8_t*, const MvPixel*, const MvPixel*, MvPixel*, MvPixel*,
                               std::uint32_t);
BlendColumnFn PickBlendColumn() {
#ifdef MV_BLEND_AVX2
  if (__builtin_cpu_supports("avx2")) return &BlendColumnAvx2;
#endif
  return &BlendColumn;
}

template <class Notify, class Arg>
void Send(const Notify& notify, Arg arg) {
  if (notify) notify(arg);
}

// Counts a plug-in call in progress for as long as it lives.
class NestingScope {
 public:
  explicit NestingScope(int& depth) : depth_(depth) { ++depth_; }
  ~NestingScope() { --depth_; }
  NestingScope(const NestingScope&) = delete;
  NestingScope& operator=(const NestingScope&) = delete;

 private:
  int& depth_;
};

}  // namespace

TSchemeManager::TSchemeManager() = default;

TSchemeManager::~TSchemeManager() {
  for (auto& n : Images) FreeNodeImages(n);
}

// ---- lookup -------------------------------------------------------------------

TImageEntry* TSchemeManager::Node(int index) {
  if (index < 0 || static_cast<std::size_t>(index) >= Images.size()) return nullptr;
  return &Images[static_cast<std::size_t>(index)];
}

TFilterEntry* TSchemeManager::Entry(int index, int k) {
  TImageEntry* n = Node(index);
  if (!n || k < 0 || static_cast<std::size_t>(k) >= n->FilterChain.size()) return nullptr;
  return &n->FilterChain[static_cast<std::size_t>(k)];
}

MvFilter* TSchemeManager::FindFilter(const std::string& identifier) {
  return PluginManager ? PluginManager->FindFilter(identifier) : nullptr;
}

// ---- dependencies ---------------------------------------------------------------

const std::vector<std::vector<int>>& TSchemeManager::DependentsIndex() {
  if (IndexRevision_ == StructureRevision_ && Dependents_.size() == Images.size()) return Dependents_;
  const int count = GetImageCount();
  Dependents_.assign(static_cast<std::size_t>(count), {});
  for (int i = 0; i < count; ++i) AddToIndex(i);
  IndexRevision_ = StructureRevision_;
  return Dependents_;
}

void TSchemeManager::AddToIndex(int i) {
  const TImageEntry& n = Images[static_cast<std::size_t>(i)];
  if (!n.Generated) return;
  const int count = static_cast<int>(Dependents_.size());
  for (int s : {n.FirstSource, n.SecondSource}) {
    if (s < 0 || s >= count || s == i) continue;
    auto& list = Dependents_[static_cast<std::size_t>(s)];
    // Nodes are added in ascending order, so a list stays sorted; a node
    // blended twice from the same source is listed once.
    if (list.empty() || list.back() < i) list.push_back(i);
    else if (!std::binary_search(list.begin(), list.end(), i)) list.insert(std::lower_bound(list.begin(), list.end(), i), i);
  }
}

std::uint32_t TSchemeManager::NextVisit() {
  if (Visited_.size() < Images.size()) Visited_.resize(Images.size(), 0);
  if (++Visit_ == 0) {  // the stamp wrapped: forget every old mark
    std::fill(Visited_.begin(), Visited_.end(), 0u);
    Visit_ = 1;
  }
  return Visit_;
}

std::vector<int> TSchemeManager::CollectWithDependents(int index) {
  std::vector<int> result;
  if (!Node(index)) return result;
  const auto& dependents = DependentsIndex();
  // Depth-first pre-order, each node once; an explicit stack keeps deep
  // blend chains off the call stack.
  const std::uint32_t stamp = NextVisit();
  std::vector<std::pair<int, std::size_t>> stack;  // node, next dependent to look at
  Visited_[static_cast<std::size_t>(index)] = stamp;
  result.push_back(index);
  stack.emplace_back(index, 0);
  while (!stack.empty()) {
    auto& [node, next] = stack.back();
    const auto& list = dependents[static_cast<std::size_t>(node)];
    if (next == list.size()) {
      stack.pop_back();
      continue;
    }
    const int d = list[next++];
    if (Visited_[static_cast<std::size_t>(d)] == stamp) continue;
    Visited_[static_cast<std::size_t>(d)] = stamp;
    result.push_back(d);
    stack.emplace_back(d, 0);
  }
  return result;
}

int* TSchemeManager::GetDependents(int index, int& count) {
  count = 0;
  if (!Node(index)) return nullptr;
  const std::vector<int>& found = DependentsIndex()[static_cast<std::size_t>(index)];
  if (found.empty()) return nullptr;
  int* array = new int[found.size()];
  std::copy(found.begin(), found.end(), array);
  count = static_cast<int>(found.size());
  return array;
}

// ---- images -----------------------------------------------------------------------

PixelColumns TSchemeManager::GetPixels(int index) {
  TImageEntry* n = Node(index);
  if (!n) return nullptr;
  Unshare(*n);  // the receiver may write
  return n->Current;
}

PixelColumns TSchemeManager::PeekPixels(int index) {
  TImageEntry* n = Node(index);
  return n ? n->Current : nullptr;
}

PixelColumns TSchemeManager::GetBasePixels(int index) {
  TImageEntry* n = Node(index);
  if (!n) return nullptr;
  Unshare(*n);  // the receiver may write
  return n->Base;
}

int TSchemeManager::GetWidth(int index) {
  TImageEntry* n = Node(index);
  return n ? static_cast<int>(n->Width) : 0;
}

int TSchemeManager::GetHeight(int index) {
  TImageEntry* n = Node(index);
  return n ? static_cast<int>(n->Height) : 0;
}

int TSchemeManager::GetBaseWidth(int index) {
  TImageEntry* n = Node(index);
  return n ? static_cast<int>(n->BaseWidth) : 0;
}

int TSchemeManager::GetBaseHeight(int index) {
  TImageEntry* n = Node(index);
  return n ? static_cast<int>(n->BaseHeight) : 0;
}

void TSchemeManager::SetWidth(int index, unsigned width) {
  TImageEntry* n = Node(index);
  if (!n || width == n->Width || !ShapeAllowed(width, n->Height)) return;
  Unshare(*n);
  Resize(n->Current, n->Width, n->Height, width, n->Height);
  ++Revision_;
}

void TSchemeManager::SetHeight(int index, unsigned height) {
  TImageEntry* n = Node(index);
  if (!n || height == n->Height || !ShapeAllowed(n->Width, height)) return;
  Unshare(*n);
  Resize(n->Current, n->Width, n->Height, n->Width, height);
  ++Revision_;
}

void TSchemeManager::SetBaseWidth(int index, unsigned width) {
  TImageEntry* n = Node(index);
  if (!n || width == n->BaseWidth || !ShapeAllowed(width, n->BaseHeight)) return;
  Unshare(*n);
  Resize(n->Base, n->BaseWidth, n->BaseHeight, width, n->BaseHeight);
  ++Revision_;
}

void TSchemeManager::SetBaseHeight(int index, unsigned height) {
  TImageEntry* n = Node(index);
  if (!n || height == n->BaseHeight || !ShapeAllowed(n->BaseWidth, height)) return;
  Unshare(*n);
  Resize(n->Base, n->BaseWidth, n->BaseHeight, n->BaseWidth, height);
  ++Revision_;
}

namespace {
// Copies source[x][y] over the whole shape; a null source or column is skipped.
void CopyIn(PixelColumns image, std::uint32_t width, std::uint32_t height, PixelColumns source) {
  if (!source || !image) return;
  MvPixel* block = PixelsOf(image, width);
  for (std::uint32_t x = 0; x < width; ++x) {
    MvPixel* to = block + static_cast<std::size_t>(x) * height;
    const MvPixel* from = source[x];
    // memmove: a plug-in may hand back the very array it was lent.
    if (from && from != to) std::memmove(to, from, height * sizeof(MvPixel));
  }
}
}  // namespace

void TSchemeManager::SetPixels(int index, PixelColumns source) {
  TImageEntry* n = Node(index);
  if (!n || !source) return;
  Unshare(*n);
  CopyIn(n->Current, n->Width, n->Height, source);
}

void TSchemeManager::SetBasePixels(int index, PixelColumns source) {
  TImageEntry* n = Node(index);
  if (!n || !source) return;
  Unshare(*n);
  CopyIn(n->Base, n->BaseWidth, n->BaseHeight, source);
}

// ---- position, selection, chain fields --------------------------------------------

int TSchemeManager::GetLeft(int index) {
  TImageEntry* n = Node(index);
  return n ? n->Left : 0;
}

int TSchemeManager::GetTop(int index) {
  TImageEntry* n = Node(index);
  return n ? n->Top : 0;
}

void TSchemeManager::SetLeft(int index, int x) {
  if (TImageEntry* n = Node(index)) n->Left = x;
}

void TSchemeManager::SetTop(int index, int y) {
  if (TImageEntry* n = Node(index)) n->Top = y;
}

bool TSchemeManager::GetSelected(int index) {
  TImageEntry* n = Node(index);
  return n && n->Selected;
}

void TSchemeManager::SetSelected(int index, bool selected) {
  if (TImageEntry* n = Node(index)) n->Selected = selected;
}

int TSchemeManager::GetImageCount() { return static_cast<int>(Images.size()); }

int TSchemeManager::GetChainLength(int index) {
  TImageEntry* n = Node(index);
  return n ? static_cast<int>(n->FilterChain.size()) : 0;
}

std::string TSchemeManager::GetFilterIdentifier(int index, int k) {
  TFilterEntry* e = Entry(index, k);
  return e ? e->Identifier : std::string();
}

std::uint8_t TSchemeManager::GetFilterChannels(int index, int k) {
  TFilterEntry* e = Entry(index, k);
  return e ? e->Channels : 0;
}

void TSchemeManager::SetFilterChannels(int index, int k, std::uint8_t mask) {
  TFilterEntry* e = Entry(index, k);
  mask &= MV_CHANNEL_ALL;
  if (!e || e->Channels == mask) return;
  e->Channels = mask;
  try {
    if (RunChain(index)) UpdateDependentsOnce(index);
  } catch (const std::bad_alloc&) {
    ReportOutOfMemory();
  }
}

bool TSchemeManager::IsGenerated(int index) {
  TImageEntry* n = Node(index);
  return n && n->Generated;
}

int TSchemeManager::GetFirstSource(int index) {
  TImageEntry* n = Node(index);
  return n && n->Generated ? n->FirstSource : -1;
}

int TSchemeManager::GetSecondSource(int index) {
  TImageEntry* n = Node(index);
  return n && n->Generated ? n->SecondSource : -1;
}

int TSchemeManager::GetBlendRatio(int index) {
  TImageEntry* n = Node(index);
  return n && n->Generated ? static_cast<int>(n->BlendRatio) : -1;
}

void TSchemeManager::SetBlendRatio(int index, int ratio) {
  TImageEntry* n = Node(index);
  if (!n || !n->Generated || ratio < 0 || ratio > 100) return;
  n->BlendRatio = static_cast<std::uint32_t>(ratio);
  try {
    ComputeBlend(index, false);
    if (RunChain(index, true)) UpdateDependentsOnce(index);
  } catch (const std::bad_alloc&) {
    ReportOutOfMemory();
  }
}

std::pair<std::int32_t, std::int32_t> TSchemeManager::GetFilterParams(int index, int k) {
  TFilterEntry* e = Entry(index, k);
  return e ? std::make_pair(e->Param1, e->Param2) : std::make_pair(0, 0);
}

void TSchemeManager::SetFilterParams(int index, int k, int param1, int param2) {
  if (TFilterEntry* e = Entry(index, k)) {
    e->Param1 = param1;
    e->Param2 = param2;
  }
}

bool TSchemeManager::CheckFilterParams(int index, int k) {
  const auto [first, second] = GetFilterParams(index, k);
  return !(first != 0 && second == 0);
}

void TSchemeManager::AppendFilterEntry(int index, const TFilterEntry& entry) {
  if (TImageEntry* n = Node(index)) {
    n->FilterChain.push_back(entry);
    n->FilterChain.back().Channels &= MV_CHANNEL_ALL;
  }
}

// ---- node operations ------------------------------------------------------------------

void TSchemeManager::AddImage(PixelColumns pixels, unsigned width, unsigned height) {
  AddImageAt(pixels, width, height, 0, 0);
}

void TSchemeManager::AddImageAt(PixelColumns pixels, unsigned width, unsigned height, int left, int top) {
  AddUnfilledImageAt(width, height, left, top);
  TImageEntry& node = Images.back();
  const std::size_t count = static_cast<std::size_t>(width) * height;
  if (!count) return;
  MvPixel* to = PixelsOf(node.Base, width);
  for (unsigned x = 0; x < width; ++x) {
    MvPixel* col = to + static_cast<std::size_t>(x) * height;
    if (pixels && pixels[x]) std::memcpy(col, pixels[x], height * sizeof(MvPixel));
    else FillWhite(col, height);
  }
  std::memcpy(PixelsOf(node.Current, width), to, count * sizeof(MvPixel));
}

void TSchemeManager::AddUnfilledImageAt(unsigned width, unsigned height, int left, int top, bool oneImage) {
  // The reader fills its one image with streaming stores; for that, small
  // pages were measured to be ready sooner than huge ones (four 24 MP nodes:
  // 1.2-1.5x the time of reading the file, against 1.6-2.4x with huge pages).
  ImageHolder base(MakeImage(width, height, !oneImage));
  ImageHolder current(oneImage ? nullptr : MakeImage(width, height));
  TImageEntry node;
  node.BaseWidth = node.Width = width;
  node.BaseHeight = node.Height = height;
  node.Left = left;
  node.Top = top;
  Images.push_back(std::move(node));
  Images.back().Base = base.release();
  Images.back().Current = oneImage ? Images.back().Base : current.release();
  NodeAppended();
}

void TSchemeManager::NodeAppended() {
  // An append moves no image index, so it is not a StructureChanged(): only
  // the index has to learn of the new node.
  const bool indexed = IndexRevision_ == StructureRevision_ && Dependents_.size() + 1 == Images.size();
  ++StructureRevision_;
  if (!indexed) return;
  try {
    Dependents_.emplace_back();
    AddToIndex(GetImageCount() - 1);
    IndexRevision_ = StructureRevision_;
  } catch (const std::bad_alloc&) {
    // The node is in; the index stays stale and is rebuilt at its next use.
  }
}

void TSchemeManager::AddBlendedImage(int first, int second, int ratio, bool showProgress) {
  TImageEntry* a = Node(first);
  TImageEntry* b = Node(second);
  if (!a || !b) return;
  TImageEntry node;
  node.BaseWidth = node.Width = std::min(a->Width, b->Width);
  node.BaseHeight = node.Height = std::min(a->Height, b->Height);
  node.Generated = true;
  node.FirstSource = first;
  node.SecondSource = second;
  // A ratio outside 0..100 (a damaged project file) would take the channel
  // arithmetic out of 0..255: keep it in range.
  node.BlendRatio = static_cast<std::uint32_t>(std::clamp(ratio, 0, 100));
  BlendTable(node.BlendRatio);
  ImageHolder base(MakeImage(node.BaseWidth, node.BaseHeight));
  ImageHolder current(MakeImage(node.Width, node.Height));
  Images.push_back(std::move(node));
  Images.back().Base = base.release();
  Images.back().Current = current.release();
  NodeAppended();
  // The images have the blend's shape already: ComputeBlend only writes them.
  ComputeBlend(GetImageCount() - 1, showProgress);
}

const std::uint8_t* TSchemeManager::BlendTable(std::uint32_t ratio) {
  ratio = std::min(ratio, 100u);
  if (BlendTable_.empty() || BlendTableRatio_ != ratio) {
    BlendTable_.assign(256 * 256 + 4, 0);  // spare bytes for the vector path's word reads
    // Each channel: (r * 0.01) * c1 + ((100 - r) * 0.01) * c2 in 80-bit
    // extended precision (long double on x86-64), each step rounded in the
    // order written, then truncated toward zero.
    //
    // With n = r * c1 + (100 - r) * c2 the exact value is n / 100, and the
    // computed one lies within a few units of 2^-60 of it. Where n is not a
    // multiple of 100 the exact value is at least 0.01 away from a whole
    // number, so the truncation is n / 100 in integers. Only where it is a
    // multiple can the extended sum fall just below the whole number (0.01 is
    // held slightly below 1/100): those pairs alone are computed in long
    // double, which keeps building a table cheap.
    const long double first = static_cast<long double>(ratio) * 0.01L;
    const long double second = static_cast<long double>(100 - ratio) * 0.01L;
    const std::uint32_t other = 100 - ratio;
    std::uint8_t* table = BlendTable_.data();
    for (std::uint32_t c1 = 0; c1 < 256; ++c1) {
      const long double part = first * static_cast<long double>(c1);
      std::uint32_t n = ratio * c1;
      for (std::uint32_t c2 = 0; c2 < 256; ++c2, n += other) {
        std::uint32_t q = n / 100;
        if (q * 100 == n && q > 0 && part + second * static_cast<long double>(c2) < static_cast<long double>(q)) --q;
        table[c1 << 8 | c2] = static_cast<std::uint8_t>(q);
      }
    }
    BlendTableRatio_ = ratio;
  }
  return BlendTable_.data();
}

void TSchemeManager::ComputeBlend(int index, bool showProgress) {
  TImageEntry* n = Node(index);
  if (!n || !n->Generated) return;
  Unshare(*n);  // a generated node never shares its images; kept safe all the same
  const std::uint8_t* table = BlendTable(n->BlendRatio);
  const std::uint32_t w = n->BaseWidth, h = n->BaseHeight;

  // Both images are written in place when they already have the blend's
  // shape (the usual case: a generated node's size is fixed); otherwise the
  // new ones are made before the old ones go, so a failure changes nothing.
  const bool baseFits = n->Base || w == 0;
  const bool currentFits = (n->Current || w == 0) && n->Width == w && n->Height == h;
  ImageHolder freshBase(baseFits ? nullptr : MakeImage(w, h));
  ImageHolder freshCurrent(currentFits ? nullptr : MakeImage(w, h));
  if (!baseFits) n->Base = freshBase.release();
  if (!currentFits) {
    FreeImage(n->Current);
    n->Current = freshCurrent.release();
    n->Width = w;
    n->Height = h;
    ++Revision_;
  }

  if (showProgress) {
    Send(OnProgressMin, 0);
    Send(OnProgressMax, static_cast<int>(w));
    Send(OnProgressPosition, 0);
    Send(OnProgressVisible, true);
  }

  // What the sources hold now: a filter may have made a source smaller than
  // the node. Only existing pixels are read; the rest of the node is white.
  const TImageEntry* s1 = Node(n->FirstSource);
  const TImageEntry* s2 = Node(n->SecondSource);
  const MvPixel* p1 = s1 ? PixelsOf(s1->Current, s1->Width) : nullptr;
  const MvPixel* p2 = s2 ? PixelsOf(s2->Current, s2->Width) : nullptr;
  const std::uint32_t h1 = p1 ? s1->Height : 0, h2 = p2 ? s2->Height : 0;
  const std::uint32_t cols = p1 && p2 ? std::min({w, s1->Width, s2->Width}) : 0;
  const std::uint32_t rows = std::min({h, h1, h2});

  MvPixel* base = PixelsOf(n->Base, w);
  MvPixel* current = PixelsOf(n->Current, w);
  static const BlendColumnFn blendColumn = PickBlendColumn();
  // Columns [from, to): pure pixel work over memory that no one else touches
  // meanwhile, so it may be split over the workers of one call.
  const auto blendColumns = [=](std::size_t from, std::size_t to) {
    for (std::size_t x = from; x < to; ++x) {
      MvPixel* b = base + x * h;
      MvPixel* c = current + x * h;
      const std::uint32_t done = x < cols ? rows : 0;
      if (done) blendColumn(table, p1 + x * h1, p2 + x * h2, b, c, done);
      FillWhite(b + done, h - done);
      FillWhite(c + done, h - done);
    }
  };
  // Parts of at least this many pixels: smaller ones are not worth a thread.
  const std::size_t grain = std::max<std::size_t>(1, (std::size_t{1} << 14) / std::max<std::uint32_t>(h, 1));
  if (!showProgress) {
    RunSplit(w, grain, blendColumns);
  } else {
    // With progress: the columns in steps, each step split over the workers,
    // then one position per column of the step, on this thread.
    const std::uint64_t removals = Removals_, revision = Revision_;
    const std::uint32_t step = static_cast<std::uint32_t>(std::max<std::size_t>(grain * WorkerCount(), 64));
    bool stopped = false;
    for (std::uint32_t x0 = 0; x0 < w && !stopped; x0 += step) {
      const std::uint32_t x1 = std::min(w, x0 + step);
      RunSplit(x1 - x0, grain, [&](std::size_t from, std::size_t to) { blendColumns(x0 + from, x0 + to); });
      for (std::uint32_t x = x0; x < x1; ++x) {
        Send(OnProgressPosition, static_cast<int>(x));
        // A handler that let the user change the scheme has invalidated what
        // this loop holds: stop here.
        if (Removals_ != removals || Revision_ != revision) {
          stopped = true;
          break;
        }
      }
    }
  }

  if (showProgress) {
    Send(OnProgressPosition, 0);
    Send(OnProgressVisible, false);
  }
}

void TSchemeManager::DeleteImage(int index) {
  std::vector<int> doomed = CollectWithDependents(index);
  if (doomed.empty()) return;
  std::sort(doomed.begin(), doomed.end());
  // Only the nodes from the first removed one on move or change: the work is
  // the removed nodes and the ones after them, not the whole scheme.
  const int first = doomed.front();
  const int count = GetImageCount();
  const auto isDoomed = [&](int s) { return std::binary_search(doomed.begin(), doomed.end(), s); };
  // New position of a node; -1 for a removed one or a reference out of range.
  const auto moved = [&](int s) {
    if (s < 0 || s >= count) return -1;
    if (s < first) return s;
    if (isDoomed(s)) return -1;
    return s - static_cast<int>(std::upper_bound(doomed.begin(), doomed.end(), s) - doomed.begin());
  };

  // Sources before the first removed node whose dependents lists mention
  // the nodes that move or go.
  const bool indexed = IndexRevision_ == StructureRevision_ && Dependents_.size() == Images.size();
  std::vector<int> touched;
  if (indexed)
    for (int i = first; i < count; ++i) {
      const TImageEntry& n = Images[static_cast<std::size_t>(i)];
      if (!n.Generated) continue;
      for (int s : {n.FirstSource, n.SecondSource})
        if (s >= 0 && s < first) touched.push_back(s);
    }

  bool damaged = false;
  std::size_t to = static_cast<std::size_t>(first);
  for (int i = first; i < count; ++i) {
    TImageEntry& old = Images[static_cast<std::size_t>(i)];
    if (isDoomed(i)) {
      FreeNodeImages(old);
      continue;
    }
    if (to != static_cast<std::size_t>(i)) Images[to] = std::move(old);
    TImageEntry& n = Images[to];
    if (n.Generated) {
      // The doomed list holds every node generated from a removed one, so a
      // survivor refers to a removed node only in a damaged record.
      n.FirstSource = moved(n.FirstSource);
      n.SecondSource = moved(n.SecondSource);
      if (n.FirstSource < 0 || n.SecondSource < 0) {
        n.Generated = false;
        n.FirstSource = n.SecondSource = -1;
        damaged = true;
      }
    }
    ++to;
  }
  Images.resize(to);
  StructureChanged();

  if (!indexed || damaged) return;  // rebuilt at its next use
  // Bring the index up to date: lists of the moved nodes are made anew, and
  // lists of earlier sources lose their entries from `first` on (the tail of
  // a sorted list) and get the moved nodes back.
  std::sort(touched.begin(), touched.end());
  touched.erase(std::unique(touched.begin(), touched.end()), touched.end());
  for (int s : touched) {
    auto& list = Dependents_[static_cast<std::size_t>(s)];
    while (!list.empty() && list.back() >= first) list.pop_back();
  }
  Dependents_.resize(to);
  for (std::size_t j = static_cast<std::size_t>(first); j < to; ++j) Dependents_[j].clear();
  for (int j = first; j < static_cast<int>(to); ++j) AddToIndex(j);
  IndexRevision_ = StructureRevision_;
}

void TSchemeManager::Clear() {
  for (auto& n : Images) {
    FreeNodeImages(n);
    n.BaseWidth = n.BaseHeight = 0;
    n.Width = n.Height = 0;
  }
  Images.clear();
  StructureChanged();
  Dependents_.clear();
  IndexRevision_ = StructureRevision_;
}

// ---- filter chains ----------------------------------------------------------------------

void TSchemeManager::ReportFilterError(MvFilter* filter, const std::string& identifier) {
  std::string name;
  try {
    name = filter->GetName();
  } catch (...) {
    name = identifier;
  }
  Send(OnStatusText, std::string(kFilterErrorOpen) + Cp1251ToUtf8(name) + kFilterErrorClose);
}

void TSchemeManager::ReportOutOfMemory() { Send(OnStatusText, std::string(kOutOfMemoryText)); }

void TSchemeManager::CallFilter(MvFilter* filter, int index, std::uint8_t mask, bool reapply) {
  {
    NestingScope scope(Nesting_);
    try {
      if (filter->SupportsChannels())
        filter->ApplyChannels(index, mask);
      else
        filter->Apply(index, reapply ? 1 : 0);
    } catch (...) {
      std::string id;
      try {
        id = filter->GetIdentifier();
      } catch (...) {
      }
      ReportFilterError(filter, id);
    }
  }
  // The column pointers are the host's: undo whatever the plug-in wrote into them.
  if (TImageEntry* n = Node(index)) SetColumns(n->Current, n->Width, n->Height);
}

bool TSchemeManager::RunChain(int index, bool currentIsBase) {
  TImageEntry* n = Node(index);
  if (!n || n->FilterChain.empty() || Nesting_ >= kMaxNesting) return true;
  const std::uint64_t removals = Removals_;
  if (!currentIsBase) ResetImage(index);
  // Nothing of the node or its chain is held across a plug-in call: the
  // filter may resize the node, and the pending window messages that a
  // progress call lets through may change the chain.
  for (std::size_t k = 0;; ++k) {
    n = Node(index);
    if (!n || k >= n->FilterChain.size()) break;
    const TFilterEntry entry = n->FilterChain[k];
    MvFilter* filter = FindFilter(entry.Identifier);
    if (!filter) continue;  // its plug-in is not loaded
    CallFilter(filter, index, entry.Channels, true);
    if (Removals_ != removals) return false;
  }
  return true;
}

void TSchemeManager::ApplyFilter(int index, int filterIndex) {
  if (!Node(index) || !PluginManager || filterIndex < 0 || filterIndex >= PluginManager->GetFilterCount() ||
      Nesting_ >= kMaxNesting)
    return;
  MvFilter* filter = PluginManager->GetFilter(filterIndex);
  if (!filter) return;
  TFilterEntry entry;
  try {
    entry.Identifier = filter->GetIdentifier();
  } catch (...) {
    return;
  }
  try {
    Node(index)->FilterChain.push_back(entry);
    const std::uint64_t removals = Removals_;
    CallFilter(filter, index, MV_CHANNEL_ALL, false);
    if (Removals_ == removals) UpdateDependentsOnce(index);
  } catch (const std::bad_alloc&) {
    ReportOutOfMemory();
  }
}

void TSchemeManager::RunFilterChain(int index) {
  TImageEntry* n = Node(index);
  if (!n || n->FilterChain.empty()) return;
  try {
    if (RunChain(index)) UpdateDependentsOnce(index);
  } catch (const std::bad_alloc&) {
    ReportOutOfMemory();
  }
}

void TSchemeManager::ResetImage(int index) {
  TImageEntry* n = Node(index);
  if (!n) return;
  if (SharesImage(*n)) return;  // Current is Base already
  if (CopyImage(n->Base, n->BaseWidth, n->BaseHeight, n->Current, n->Width, n->Height)) ++Revision_;
}

void TSchemeManager::CommitImage(int index) {
  TImageEntry* n = Node(index);
  if (!n || SharesImage(*n)) return;  // Base is Current already
  if (CopyImage(n->Current, n->Width, n->Height, n->Base, n->BaseWidth, n->BaseHeight)) ++Revision_;
}

void TSchemeManager::RestoreImage(int index) {
  if (!Node(index)) return;
  try {
    ResetImage(index);
    Node(index)->FilterChain.clear();
    UpdateDependentsOnce(index);
  } catch (const std::bad_alloc&) {
    ReportOutOfMemory();
  }
}

bool TSchemeManager::RemoveFilter(int index, int k) {
  TImageEntry* n = Node(index);
  if (!n || k < 0 || static_cast<std::size_t>(k) >= n->FilterChain.size() || Nesting_ >= kMaxNesting) return false;
  n->FilterChain.erase(n->FilterChain.begin() + k);
  RerunFromBase(index);
  return true;
}

bool TSchemeManager::MoveFilter(int index, int k, int to) {
  TImageEntry* n = Node(index);
  if (!n || Nesting_ >= kMaxNesting) return false;
  const int length = static_cast<int>(n->FilterChain.size());
  if (k < 0 || k >= length || to < 0 || to >= length) return false;
  if (k == to) return true;
  TFilterEntry entry = std::move(n->FilterChain[static_cast<std::size_t>(k)]);
  n->FilterChain.erase(n->FilterChain.begin() + k);
  n->FilterChain.insert(n->FilterChain.begin() + to, std::move(entry));
  RerunFromBase(index);
  return true;
}

void TSchemeManager::RerunFromBase(int index) {
  try {
    // From the base even when the chain is now empty (its last entry removed).
    ResetImage(index);
    if (RunChain(index, true)) UpdateDependentsOnce(index);
  } catch (const std::bad_alloc&) {
    ReportOutOfMemory();
  }
}

void TSchemeManager::UpdateDependents(int index) {
  try {
    UpdateDependentsOnce(index);
  } catch (const std::bad_alloc&) {
    ReportOutOfMemory();
  }
}

void TSchemeManager::UpdateDependentsOnce(int index) {
  if (!Node(index)) return;
  const auto& dependents = DependentsIndex();
  if (dependents[static_cast<std::size_t>(index)].empty()) return;  // the usual case: nothing to do
  // Everything generated from `index`, directly or not, each once. Sources
  // always precede the nodes blended from them, so ascending order is an
  // order in which every node is recomputed after its sources.
  std::vector<int> order = CollectWithDependents(index);
  order.erase(order.begin());  // `index` itself
  std::sort(order.begin(), order.end());
  const std::uint64_t removals = Removals_;
  for (int d : order) {
    ComputeBlend(d, false);
    if (!RunChain(d, true) || Removals_ != removals) return;
  }
}

// ---- undo support ----------------------------------------------------------------------
// The operations the edit history is built on: whole chains replaced and
// re-run, nodes taken out with their pixels and put back. Kept apart from the
// operations above, which they do not change.

TDetachedNode::~TDetachedNode() { FreeNodeImages(Entry); }

TDetachedNode::TDetachedNode(TDetachedNode&& other) noexcept : Index(other.Index), Entry(std::move(other.Entry)) {
  other.Entry.Base = other.Entry.Current = nullptr;
}

TDetachedNode& TDetachedNode::operator=(TDetachedNode&& other) noexcept {
  if (this != &other) {
    FreeNodeImages(Entry);
    Index = other.Index;
    Entry = std::move(other.Entry);
    other.Entry.Base = other.Entry.Current = nullptr;
  }
  return *this;
}

std::uint64_t TDetachedNode::PixelBytes() const {
  const std::uint64_t base = Entry.Base ? std::uint64_t{Entry.BaseWidth} * Entry.BaseHeight : 0;
  const std::uint64_t current =
      Entry.Current && !SharesImage(Entry) ? std::uint64_t{Entry.Width} * Entry.Height : 0;
  return (base + current) * sizeof(MvPixel);
}

void TSchemeManager::StructureChanged() {
  ++Removals_;
  ++Revision_;
  ++StructureRevision_;
}

std::deque<TFilterEntry> TSchemeManager::GetChain(int index) {
  TImageEntry* n = Node(index);
  return n ? n->FilterChain : std::deque<TFilterEntry>{};
}

void TSchemeManager::ReplaceChain(int index, const std::deque<TFilterEntry>& chain) {
  TImageEntry* n = Node(index);
  if (!n) return;
  try {
    n->FilterChain = chain;
    for (auto& e : n->FilterChain) e.Channels &= MV_CHANNEL_ALL;
    ResetImage(index);
    if (RunChain(index, true)) UpdateDependentsOnce(index);
  } catch (const std::bad_alloc&) {
    ReportOutOfMemory();
  }
}

std::vector<TDetachedNode> TSchemeManager::TakeNodes(const std::vector<int>& indices) {
  const std::size_t count = Images.size();
  std::vector<char> gone(count, 0);
  for (int index : indices)
    if (Node(index) && !gone[static_cast<std::size_t>(index)])
      for (int d : CollectWithDependents(index)) gone[static_cast<std::size_t>(d)] = 1;
  std::vector<TDetachedNode> taken;
  std::vector<int> renumber(count, -1);
  int next = 0;
  for (std::size_t i = 0; i < count; ++i)
    if (!gone[i]) renumber[i] = next++;
  if (static_cast<std::size_t>(next) == count) return taken;
  auto moved = [&](int s) {
    return s >= 0 && static_cast<std::size_t>(s) < count ? renumber[static_cast<std::size_t>(s)] : -1;
  };
  taken.reserve(count - static_cast<std::size_t>(next));
  std::size_t to = 0;
  for (std::size_t i = 0; i < count; ++i) {
    if (gone[i]) {
      TDetachedNode node;
      node.Index = static_cast<int>(i);
      node.Entry = std::move(Images[i]);
      Images[i].Base = Images[i].Current = nullptr;
      taken.push_back(std::move(node));
      continue;
    }
    if (to != i) Images[to] = std::move(Images[i]);
    TImageEntry& n = Images[to];
    if (n.Generated) {
      // Every node generated from a taken one was taken too.
      n.FirstSource = moved(n.FirstSource);
      n.SecondSource = moved(n.SecondSource);
    }
    ++to;
  }
  Images.resize(to);
  StructureChanged();
  return taken;
}

void TSchemeManager::PutNodes(std::vector<TDetachedNode>& nodes) {
  if (nodes.empty()) return;
  const std::size_t total = Images.size() + nodes.size();
  // The indices must ascend and fit the scheme they are put back into.
  for (std::size_t j = 0; j < nodes.size(); ++j)
    if (nodes[j].Index < 0 || static_cast<std::size_t>(nodes[j].Index) >= total ||
        (j > 0 && nodes[j].Index <= nodes[j - 1].Index))
      return;
  // The index every node that stayed had before the others were taken.
  std::vector<int> before(Images.size());
  {
    std::size_t j = 0, stayed = 0;
    for (std::size_t i = 0; i < total; ++i) {
      if (j < nodes.size() && static_cast<std::size_t>(nodes[j].Index) == i)
        ++j;
      else
        before[stayed++] = static_cast<int>(i);
    }
  }
  auto restored = [&](int s) {
    return s >= 0 && static_cast<std::size_t>(s) < before.size() ? before[static_cast<std::size_t>(s)] : -1;
  };
  std::deque<TImageEntry> merged;
  std::size_t j = 0, stayed = 0;
  for (std::size_t i = 0; i < total; ++i) {
    if (j < nodes.size() && static_cast<std::size_t>(nodes[j].Index) == i) {
      merged.push_back(std::move(nodes[j].Entry));
      nodes[j].Entry.Base = nodes[j].Entry.Current = nullptr;
      ++j;
    } else {
      TImageEntry& n = Images[stayed++];
      if (n.Generated) {
        n.FirstSource = restored(n.FirstSource);
        n.SecondSource = restored(n.SecondSource);
      }
      merged.push_back(std::move(n));
    }
  }
  Images.swap(merged);
  nodes.clear();
  StructureChanged();
}

void TSchemeManager::SwapNodes(TSchemeManager& other) {
  Images.swap(other.Images);
  StructureChanged();
  other.StructureChanged();
}

}  // namespace mv
