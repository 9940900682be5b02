#include "data/model_text.h"

#include "data/text_file.h"
#include "data/text_number.h"

using detail::parse_double;
using detail::parse_index;
using detail::skip_stream_space;

// Entries are an index, one separator character (":" as written) and a
// value, with any white space between them. An index that ends the file, or
// an entry without its separator or value, ends the load.
void LoadModel(const std::string& model_text, WeightVector& w) {
  const char* p = model_text.data();
  const char* const end = p + model_text.size();
  uint32_t index = 0;
  p = skip_stream_space(p, end);
  if (!parse_index(p, end, index)) return;
  while (p < end) {
    p = skip_stream_space(p, end);
    if (p == end) return;
    ++p;
    p = skip_stream_space(p, end);
    double value = 0;
    if (!parse_double(p, end, value)) return;
    if (index < w.dimension) w.values[index] = value;
    w.squared_norm = value * value + w.squared_norm;
    p = skip_stream_space(p, end);
    if (!parse_index(p, end, index)) return;
  }
}

std::unique_ptr<WeightVector> load_model_file(const std::string& path,
                                              uint32_t dimension) {
  const std::string text = read_whole_file(path);
  auto w = std::make_unique<WeightVector>(dimension);
  LoadModel(text, *w);
  return w;
}
